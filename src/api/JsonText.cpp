#include "api/JsonText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/Utf8.h"

namespace kelto {
namespace {

using Json = nlohmann::json;

// What the JSON writer puts in place of a byte inside a string: nothing for bytes it copies, the
// letter of a short escape, or 'u' for a \u00XX escape.
constexpr std::array<char, 256> makeEscapes() {
  std::array<char, 256> escapes{};
  for (int c = 0; c < 0x20; ++c) escapes[static_cast<std::size_t>(c)] = 'u';
  escapes['\b'] = 'b';
  escapes['\t'] = 't';
  escapes['\n'] = 'n';
  escapes['\f'] = 'f';
  escapes['\r'] = 'r';
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  return escapes;
}
constexpr std::array<char, 256> kEscapes = makeEscapes();

bool hasHighBit(const std::string& text) {
  const char* p = text.data();
  std::size_t n = text.size();
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (word & kHighBits) return true;
  }
  for (; n > 0; ++p, --n) {
    if (static_cast<unsigned char>(*p) & 0x80u) return true;
  }
  return false;
}

// Valid UTF-8 is copied as it stands (bytes of multi-byte sequences never need escaping); only
// quotes, backslashes and control characters are escaped, the others as \u00xx in lower case.
bool appendString(const std::string& text, std::string& out) {
  if (hasHighBit(text) && !platform::isValidUtf8(text)) return false;
  out.push_back('"');
  const char* data = text.data();
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char escape = kEscapes[static_cast<unsigned char>(data[i])];
    if (escape == 0) continue;
    out.append(data + start, i - start);
    start = i + 1;
    if (escape == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(data[i]);
      const char unicode[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(unicode, sizeof unicode);
    } else {
      const char pair[2] = {'\\', escape};
      out.append(pair, sizeof pair);
    }
  }
  out.append(data + start, text.size() - start);
  out.push_back('"');
  return true;
}

template <class Integer>
void appendInteger(Integer value, std::string& out) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

bool appendDouble(double value, std::string& out) {
  if (!std::isfinite(value)) return false;
  // The writer's own shortest round-trip form, so that doubles read "1.0", "0.0001" and "1e-05"
  // exactly as it writes them.
  std::array<char, 64> buffer{};
  const char* end = ::nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  return true;
}

// depth counts the arrays and objects around value, as the writer's own check counts them.
bool appendValue(const Json& value, std::string& out, std::size_t enclosing, std::size_t maxDepth) {
  switch (value.type()) {
    case Json::value_t::object: {
      if (enclosing + 1 > maxDepth) return false;
      const auto& members = value.get_ref<const Json::object_t&>();
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out.push_back(',');
        first = false;
        if (!appendString(key, out)) return false;
        out.push_back(':');
        if (!appendValue(member, out, enclosing + 1, maxDepth)) return false;
      }
      out.push_back('}');
      return true;
    }
    case Json::value_t::array: {
      if (enclosing + 1 > maxDepth) return false;
      const auto& elements = value.get_ref<const Json::array_t&>();
      out.push_back('[');
      bool first = true;
      for (const auto& element : elements) {
        if (!first) out.push_back(',');
        first = false;
        if (!appendValue(element, out, enclosing + 1, maxDepth)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Json::value_t::string:
      return appendString(value.get_ref<const std::string&>(), out);
    case Json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return true;
    case Json::value_t::number_integer:
      appendInteger(value.get<std::int64_t>(), out);
      return true;
    case Json::value_t::number_unsigned:
      appendInteger(value.get<std::uint64_t>(), out);
      return true;
    case Json::value_t::number_float:
      return appendDouble(value.get<double>(), out);
    case Json::value_t::null:
      out.append("null");
      return true;
    case Json::value_t::binary:
    case Json::value_t::discarded:
    default:
      // Never built by the library; the writer has its own form for them.
      return false;
  }
}

}  // namespace

bool appendCompactJson(const JsonValue& value, std::string& out, std::size_t maxDepth) {
  const std::size_t before = out.size();
  if (appendValue(value.raw(), out, 0, maxDepth)) return true;
  out.resize(before);
  return false;
}

}  // namespace kelto
