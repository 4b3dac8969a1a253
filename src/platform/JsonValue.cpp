#include "kelto/JsonValue.h"

#include <cmath>

#include "platform/JsonAccess.h"
#include "platform/JsonText.h"

namespace kelto {

namespace {

nlohmann::json& raw(JsonValue& v) { return JsonAccess::raw(v); }
const nlohmann::json& raw(const JsonValue& v) { return JsonAccess::raw(v); }

// A value that fits is stored signed, as the signed constructors store theirs: 9223372036854775807
// becomes a signed integer, 9223372036854775808 an unsigned one.
nlohmann::json fromUnsigned(unsigned long long v) {
  if (v <= static_cast<unsigned long long>(INT64_MAX)) return nlohmann::json(static_cast<std::int64_t>(v));
  return nlohmann::json(static_cast<std::uint64_t>(v));
}

}  // namespace

JsonValue::JsonValue() noexcept { JsonAccess::construct(*this); }
JsonValue::JsonValue(std::nullptr_t) noexcept { JsonAccess::construct(*this); }
JsonValue::JsonValue(bool v) noexcept { JsonAccess::construct(*this, v); }
JsonValue::JsonValue(int v) noexcept { JsonAccess::construct(*this, static_cast<std::int64_t>(v)); }
JsonValue::JsonValue(long v) noexcept { JsonAccess::construct(*this, static_cast<std::int64_t>(v)); }
JsonValue::JsonValue(long long v) noexcept { JsonAccess::construct(*this, static_cast<std::int64_t>(v)); }
JsonValue::JsonValue(unsigned v) noexcept { JsonAccess::construct(*this, static_cast<std::int64_t>(v)); }
JsonValue::JsonValue(unsigned long v) noexcept { JsonAccess::construct(*this, fromUnsigned(v)); }
JsonValue::JsonValue(unsigned long long v) noexcept { JsonAccess::construct(*this, fromUnsigned(v)); }
JsonValue::JsonValue(double v) noexcept { JsonAccess::construct(*this, v); }
JsonValue::JsonValue(const char* v) { JsonAccess::construct(*this, std::string(v)); }
JsonValue::JsonValue(std::string v) { JsonAccess::construct(*this, std::move(v)); }
JsonValue::JsonValue(std::string_view v) { JsonAccess::construct(*this, std::string(v)); }
JsonValue::JsonValue(const JsonValue& other) { JsonAccess::construct(*this, raw(other)); }
// The moved-from value still holds a live document, now null, so it can be assigned to and
// destroyed as usual.
JsonValue::JsonValue(JsonValue&& other) noexcept { JsonAccess::construct(*this, std::move(raw(other))); }
JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) raw(*this) = raw(other);
  return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) raw(*this) = std::move(raw(other));
  return *this;
}
// The document was built by placement new, so nothing else runs its destructor; without this call
// its strings, arrays and objects would leak.
JsonValue::~JsonValue() { raw(*this).~basic_json(); }

JsonValue JsonValue::object() { return JsonAccess::fromRaw(nlohmann::json::object()); }
JsonValue JsonValue::array() { return JsonAccess::fromRaw(nlohmann::json::array()); }

bool JsonValue::isNull() const { return raw(*this).is_null(); }
bool JsonValue::isBool() const { return raw(*this).is_boolean(); }
bool JsonValue::isNumber() const { return raw(*this).is_number(); }
// True for both the signed and the unsigned kind; 1.0 is a double and does not count.
bool JsonValue::isInteger() const { return raw(*this).is_number_integer(); }
bool JsonValue::isDouble() const { return raw(*this).is_number_float(); }
bool JsonValue::isString() const { return raw(*this).is_string(); }
bool JsonValue::isObject() const { return raw(*this).is_object(); }
bool JsonValue::isArray() const { return raw(*this).is_array(); }

// Numbers compare by value across kinds, so 1 equals 1.0.
bool operator==(const JsonValue& a, const JsonValue& b) { return raw(a) == raw(b); }

JsonValue JsonValue::object(std::initializer_list<std::pair<const std::string, JsonValue>> members) {
  JsonValue v = object();
  // Elements of an initializer list are const, so members are copied. A repeated key keeps its
  // last value.
  for (const auto& m : members) raw(v)[m.first] = raw(m.second);
  return v;
}

JsonValue JsonValue::array(std::initializer_list<JsonValue> items) {
  JsonValue v = array();
  for (const auto& i : items) raw(v).push_back(raw(i));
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
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > maxDepth) return i;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

std::string tooDeepText(std::size_t maxDepth) {
  return "JSON nested deeper than " + std::to_string(maxDepth) + " levels";
}

// None does not promise that a write succeeds: text that is not UTF-8 is left for dump to find.
enum class TreeFault { None, TooDeep, NotFinite };

// Walks the tree with a stack of its own, so that a tree built deeper than kMaxDepth is reported
// instead of overflowing the thread's stack.
TreeFault checkTree(const nlohmann::json& root, std::size_t maxDepth) {
  // Each entry pairs a node with the number of containers around it, none for the root.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    // Copied out, not bound by reference, because pop_back destroys the entry.
    const auto [node, enclosing] = pending.back();
    pending.pop_back();
    if (node->is_number_float()) {
      if (!std::isfinite(node->get<double>())) return TreeFault::NotFinite;
      continue;
    }
    if (!node->is_structured()) continue;
    // Counted as appendValue counts: with maxDepth 1, [1] passes and [[]] is too deep. Scalars add
    // no level.
    const std::size_t depth = enclosing + 1;
    if (depth > maxDepth) return TreeFault::TooDeep;
    // The last child is visited first, so in a tree with several faults the one reported need not
    // be the first in the text.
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
    r.value = JsonAccess::fromRaw(nlohmann::json::parse(bytes.begin(), bytes.end()));
  } catch (const nlohmann::json::exception& e) {
    r.error = e.what();
    // A failed parse leaves a non-empty error even if the exception carries no text.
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
  switch (checkTree(raw(*this), maxDepth)) {
    case TreeFault::TooDeep: r.error = tooDeepText(maxDepth); return r;
    case TreeFault::NotFinite: r.error = "Invalid number in JSON write (NaN or infinity)"; return r;
    case TreeFault::None: break;
  }
  try {
    r.text = raw(*this).dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    r.error = e.what();
  }
  return r;
}

std::optional<bool> JsonValue::boolValue() const {
  if (raw(*this).is_boolean()) return raw(*this).get<bool>();
  return std::nullopt;
}

std::optional<std::int64_t> JsonValue::intValue() const {
  // An unsigned integer past the signed range would wrap to a negative number.
  if (raw(*this).is_number_unsigned() && raw(*this).get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  // Covers unsigned integers too, which are known to fit by now. Doubles give none, even 3.0.
  if (raw(*this).is_number_integer()) return raw(*this).get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> JsonValue::doubleValue() const {
  // Integers convert as well, but past 2^53 they may round: 9007199254740993 reads as
  // 9007199254740992.
  if (raw(*this).is_number()) return raw(*this).get<double>();
  return std::nullopt;
}

std::optional<std::string> JsonValue::stringValue() const {
  if (raw(*this).is_string()) return raw(*this).get<std::string>();
  return std::nullopt;
}

// Returns a copy of the whole subtree, so changing the result leaves this value alone. A missing
// key and a stored null look the same here; contains tells them apart.
JsonValue JsonValue::operator[](std::string_view key) const {
  if (!raw(*this).is_object()) return JsonValue();
  auto it = raw(*this).find(key);
  if (it == raw(*this).end()) return JsonValue();
  return JsonAccess::fromRaw(*it);
}

JsonValue JsonValue::operator[](std::size_t index) const {
  if (!raw(*this).is_array() || index >= raw(*this).size()) return JsonValue();
  return JsonAccess::fromRaw(raw(*this)[index]);
}

bool JsonValue::contains(std::string_view key) const {
  return raw(*this).is_object() && raw(*this).find(key) != raw(*this).end();
}

// The library counts a scalar as one element; here a string or number has size 0.
std::size_t JsonValue::size() const { return raw(*this).is_structured() ? raw(*this).size() : 0; }

std::vector<std::string> JsonValue::keys() const {
  std::vector<std::string> out;
  if (raw(*this).is_object()) {
    // Keys come in the sorted order of the library's object map, not the order they were set.
    for (auto it = raw(*this).begin(); it != raw(*this).end(); ++it) out.push_back(it.key());
  }
  return out;
}

std::vector<JsonValue> JsonValue::items() const {
  std::vector<JsonValue> out;
  if (raw(*this).is_array()) {
    for (const auto& e : raw(*this)) out.push_back(JsonAccess::fromRaw(e));
  }
  return out;
}

void JsonValue::set(const std::string& key, JsonValue value) {
  // A null turns into an object on its first set. On any other kind that is not an object the call
  // does nothing.
  if (raw(*this).is_null()) raw(*this) = nlohmann::json::object();
  if (raw(*this).is_object()) raw(*this)[key] = std::move(raw(value));
}

void JsonValue::erase(const std::string& key) {
  // The library throws when asked to erase a key from something other than an object, hence the
  // test. A missing key is no error.
  if (raw(*this).is_object()) raw(*this).erase(key);
}

void JsonValue::push(JsonValue value) {
  // As in set, a null becomes the container needed, and a value that is neither null nor an array
  // stays unchanged.
  if (raw(*this).is_null()) raw(*this) = nlohmann::json::array();
  if (raw(*this).is_array()) raw(*this).push_back(std::move(raw(value)));
}

}  // namespace kelto
