#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto {

// A JSON document or fragment. Readers never throw: a path that does not hold the asked-for
// type yields an absent (std::optional) or zero value. Integers and doubles stay distinct.
struct JsonParseResult;
struct JsonWriteResult;

class JsonValue {
 public:
  using ParseResult = JsonParseResult;
  using WriteResult = JsonWriteResult;

  JsonValue() noexcept;  // null
  JsonValue(std::nullptr_t) noexcept;
  JsonValue(bool v) noexcept;
  JsonValue(int v) noexcept;
  JsonValue(long v) noexcept;
  JsonValue(long long v) noexcept;
  JsonValue(unsigned v) noexcept;
  // Sizes and counts; a value beyond the signed range stays an (unsigned) integer.
  JsonValue(unsigned long v) noexcept;
  JsonValue(unsigned long long v) noexcept;
  JsonValue(double v) noexcept;
  JsonValue(const char* v);
  JsonValue(std::string v);
  JsonValue(std::string_view v);
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  static JsonValue object();
  static JsonValue array();
  // Builds an object from key/value pairs: JsonValue::object({{"a", 1}, {"b", "x"}}).
  static JsonValue object(std::initializer_list<std::pair<const std::string, JsonValue>> members);
  static JsonValue array(std::initializer_list<JsonValue> items);

  // Arrays and objects nested deeper than this are refused by parse and by write. Copying,
  // comparing and writing a tree recurse once per level; the bound keeps that far from the end of
  // any thread's stack, whatever a server or a caller sends.
  static constexpr std::size_t kMaxDepth = 512;

  // Refuses text nested deeper than kMaxDepth before building anything.
  static ParseResult parse(std::string_view bytes);
  static ParseResult parse(const std::vector<std::uint8_t>& bytes);

  // Compact or pretty text. Refuses NaN and infinities anywhere in the tree, text that is not
  // valid UTF-8 and nesting deeper than kMaxDepth, reporting the reason instead of writing a null
  // or throwing. The tree is checked without recursion before it is written. A caller that puts
  // the text inside a document of its own passes the fewer levels left to it as maxDepth.
  WriteResult write(bool pretty = false, std::size_t maxDepth = kMaxDepth) const;

  bool isNull() const;
  bool isBool() const;
  bool isNumber() const;
  bool isInteger() const;
  bool isDouble() const;
  bool isString() const;
  bool isObject() const;
  bool isArray() const;

  std::optional<bool> boolValue() const;
  std::optional<std::int64_t> intValue() const;  // integers only, within the signed 64-bit range
  std::optional<double> doubleValue() const;     // any number
  std::optional<std::string> stringValue() const;

  bool asBool() const { return boolValue().value_or(false); }
  std::int64_t asInt() const { return intValue().value_or(0); }
  double asDouble() const { return doubleValue().value_or(0.0); }
  std::string asString() const { return stringValue().value_or(std::string()); }

  // Member or element; null when absent or when this is not an object / array.
  JsonValue operator[](std::string_view key) const;
  JsonValue operator[](std::size_t index) const;
  JsonValue operator[](int index) const { return (*this)[static_cast<std::size_t>(index < 0 ? SIZE_MAX : index)]; }
  bool contains(std::string_view key) const;
  std::size_t size() const;  // members or elements; 0 for scalars
  std::vector<std::string> keys() const;
  std::vector<JsonValue> items() const;  // elements of an array, empty otherwise

  // Mutators turn a null value into an object or array as needed; on another type they do nothing.
  void set(const std::string& key, JsonValue value);
  void erase(const std::string& key);
  void push(JsonValue value);

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  friend class JsonAccess;
  struct NoDocument {};
  // Storage only; the library's access builds the document in it.
  explicit JsonValue(NoDocument) noexcept {}

  // The document itself lives in place, so that a value costs no allocation of its own (the
  // record path builds many); the library reaches it through its internal access.
  alignas(8) unsigned char storage_[16];
};

struct JsonParseResult {
  std::optional<JsonValue> value;  // empty when the bytes are not JSON
  std::string error;               // the reader's error text when value is empty
};

struct JsonWriteResult {
  std::optional<std::string> text;  // empty when the value cannot be written
  std::string error;
};

}  // namespace kelto
