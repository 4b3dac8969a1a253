#include "kelto/JsonValue.h"

#include <cmath>

#include "platform/JsonText.h"

namespace kelto {

JsonValue JsonValue::object(std::initializer_list<std::pair<const std::string, JsonValue>> members) {
  JsonValue v = object();
  for (const auto& m : members) v.j_[m.first] = m.second.j_;
  return v;
}

JsonValue JsonValue::array(std::initializer_list<JsonValue> items) {
  JsonValue v = array();
  for (const auto& i : items) v.j_.push_back(i.j_);
  return v;
}

namespace {

// The offset of the first bracket that opens a level past maxDepth, found in one pass over the
// text: brackets inside strings do not count. Text that is not JSON may be miscounted, and is
// refused either way.
std::optional<std::size_t> offsetPastDepth(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return i;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

std::string tooDeepText(std::size_t maxDepth) {
  return "JSON nested deeper than " + std::to_string(maxDepth) + " levels";
}

enum class TreeFault { None, TooDeep, NotFinite };

// Walks the tree with a stack of its own, so that a tree built deeper than kMaxDepth is reported
// instead of overflowing the thread's stack.
TreeFault checkTree(const nlohmann::json& root, std::size_t maxDepth) {
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [node, enclosing] = pending.back();
    pending.pop_back();
    if (node->is_number_float()) {
      if (!std::isfinite(node->get<double>())) return TreeFault::NotFinite;
      continue;
    }
    if (!node->is_structured()) continue;
    const std::size_t depth = enclosing + 1;
    if (depth > maxDepth) return TreeFault::TooDeep;
    for (const auto& child : *node) pending.emplace_back(&child, depth);
  }
  return TreeFault::None;
}

}  // namespace

JsonValue::ParseResult JsonValue::parse(std::string_view bytes) {
  ParseResult r;
  if (auto offset = offsetPastDepth(bytes, kMaxDepth)) {
    // Worded like the reader's own errors, which callers report as they stand.
    r.error = "parse error at byte " + std::to_string(*offset + 1) + ": " + tooDeepText(kMaxDepth);
    return r;
  }
  try {
    r.value = JsonValue(nlohmann::json::parse(bytes.begin(), bytes.end()));
  } catch (const nlohmann::json::exception& e) {
    r.error = e.what();
    if (r.error.empty()) r.error = "invalid JSON";
  }
  return r;
}

JsonValue::ParseResult JsonValue::parse(const std::vector<std::uint8_t>& bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

JsonValue::WriteResult JsonValue::write(bool pretty, std::size_t maxDepth) const {
  WriteResult r;
  if (!pretty) {
    // The usual case writes in one pass; only a value it refuses takes the checked path below,
    // which names the reason.
    std::string text;
    if (appendCompactJson(*this, text, maxDepth)) {
      r.text = std::move(text);
      return r;
    }
  }
  switch (checkTree(j_, maxDepth)) {
    case TreeFault::TooDeep:
      r.error = tooDeepText(maxDepth);
      return r;
    case TreeFault::NotFinite:
      r.error = "Invalid number in JSON write (NaN or infinity)";
      return r;
    case TreeFault::None:
      break;
  }
  try {
    r.text = j_.dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    r.error = e.what();
  }
  return r;
}

std::optional<bool> JsonValue::boolValue() const {
  if (j_.is_boolean()) return j_.get<bool>();
  return std::nullopt;
}

std::optional<std::int64_t> JsonValue::intValue() const {
  // An unsigned integer past the signed range would wrap to a negative number.
  if (j_.is_number_unsigned() && j_.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  if (j_.is_number_integer()) return j_.get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> JsonValue::doubleValue() const {
  if (j_.is_number()) return j_.get<double>();
  return std::nullopt;
}

std::optional<std::string> JsonValue::stringValue() const {
  if (j_.is_string()) return j_.get<std::string>();
  return std::nullopt;
}

JsonValue JsonValue::operator[](std::string_view key) const {
  if (!j_.is_object()) return JsonValue();
  auto it = j_.find(key);
  if (it == j_.end()) return JsonValue();
  return JsonValue(*it);
}

JsonValue JsonValue::operator[](std::size_t index) const {
  if (!j_.is_array() || index >= j_.size()) return JsonValue();
  return JsonValue(j_[index]);
}

bool JsonValue::contains(std::string_view key) const { return j_.is_object() && j_.find(key) != j_.end(); }

std::size_t JsonValue::size() const { return j_.is_structured() ? j_.size() : 0; }

std::vector<std::string> JsonValue::keys() const {
  std::vector<std::string> out;
  if (j_.is_object()) {
    for (auto it = j_.begin(); it != j_.end(); ++it) out.push_back(it.key());
  }
  return out;
}

std::vector<JsonValue> JsonValue::items() const {
  std::vector<JsonValue> out;
  if (j_.is_array()) {
    for (const auto& e : j_) out.push_back(JsonValue(e));
  }
  return out;
}

void JsonValue::set(const std::string& key, JsonValue value) {
  if (j_.is_null()) j_ = nlohmann::json::object();
  if (j_.is_object()) j_[key] = std::move(value.j_);
}

void JsonValue::erase(const std::string& key) {
  if (j_.is_object()) j_.erase(key);
}

void JsonValue::push(JsonValue value) {
  if (j_.is_null()) j_ = nlohmann::json::array();
  if (j_.is_array()) j_.push_back(std::move(value.j_));
}

}  // namespace kelto
