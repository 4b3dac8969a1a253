/*
 * Wraps an nlohmann::json value so that callers meet results instead of exceptions. Parsing and
 * writing report failure through an error text, and typed reads answer nullopt on a type mismatch.
 * Lookups that find nothing give a default JsonValue, and changes that do not suit the held type
 * are ignored.
 */
#include "kelto/JsonValue.h"

#include <cmath>

namespace kelto {

JsonValue JsonValue::object(std::initializer_list<std::pair<const std::string, JsonValue>> members) {
  JsonValue v = object();
  // A repeated key overwrites the earlier one, so the last member wins.
  for (const auto& m : members) v.j_[m.first] = m.second.j_;
  return v;
}

JsonValue JsonValue::array(std::initializer_list<JsonValue> items) {
  JsonValue v = array();
  for (const auto& i : items) v.j_.push_back(i.j_);
  return v;
}

JsonValue::ParseResult JsonValue::parse(std::string_view bytes) {
  ParseResult r;
  try {
    r.value = JsonValue(nlohmann::json::parse(bytes.begin(), bytes.end()));
  } catch (const nlohmann::json::exception& e) {
    r.error = e.what();
    // Keeps the error text non-empty after every failed parse.
    if (r.error.empty()) r.error = "invalid JSON";
  }
  return r;
}

JsonValue::ParseResult JsonValue::parse(const std::vector<std::uint8_t>& bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {
// Searches nested arrays and objects too. write() needs this check first because dump() would
// silently turn NaN or infinity into null.
bool allFinite(const nlohmann::json& j) {
  if (j.is_number_float()) return std::isfinite(j.get<double>());
  if (j.is_structured()) {
    for (const auto& e : j) {
      if (!allFinite(e)) return false;
    }
  }
  return true;
}
}  // namespace

JsonValue::WriteResult JsonValue::write(bool pretty) const {
  WriteResult r;
  if (!allFinite(j_)) {
    r.error = "Invalid number in JSON write (NaN or infinity)";
    return r;
  }
  try {
    // An indent of -1 writes everything on one line. The strict handler throws on invalid UTF-8,
    // which the catch turns into an error text.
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
  // Also true for unsigned numbers, which are known to fit by now. A float such as 3.0 gives
  // nullopt.
  if (j_.is_number_integer()) return j_.get<std::int64_t>();
  return std::nullopt;
}

// Accepts integers as well; beyond 2^53 they may be rounded.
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
  // The bounds check must come first, as nlohmann's const index access does not check.
  if (!j_.is_array() || index >= j_.size()) return JsonValue();
  return JsonValue(j_[index]);
}

bool JsonValue::contains(std::string_view key) const { return j_.is_object() && j_.find(key) != j_.end(); }

// nlohmann counts a scalar as size 1; here it is 0.
std::size_t JsonValue::size() const { return j_.is_structured() ? j_.size() : 0; }

// Keys come in sorted order, not insertion order.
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

// A null value becomes an object on the first set; an array or scalar stays unchanged.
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
