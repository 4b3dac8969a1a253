#include "platform/JsonText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/JsonAccess.h"
#include "platform/Utf8.h"

namespace kelto {
namespace {

using Json = nlohmann::json;

// What the JSON writer puts in place of a byte inside a string: nothing for bytes it copies, the
// letter of a short escape, or 'u' for a \u00XX escape. Bytes of multi-byte sequences are marked
// 'h': they are copied, once the text is known to be UTF-8.
constexpr std::array<char, 256> makeEscapes() {
  std::array<char, 256> escapes{};
  for (int c = 0; c < 0x20; ++c) escapes[static_cast<std::size_t>(c)] = 'u';
  for (int c = 0x80; c < 0x100; ++c) escapes[static_cast<std::size_t>(c)] = 'h';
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

// Valid UTF-8 is copied as it stands (bytes of multi-byte sequences never need escaping); only
// quotes, backslashes and control characters are escaped, the others as \u00xx in lower case.
bool appendString(const std::string& text, std::string& out) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size && kEscapes[data[i]] == 0) ++i;
  if (i == size) {
    // Plain text, as nearly every key and value is: one copy between its quotes.
    const std::size_t at = out.size();
    out.resize(at + size + 2);
    char* p = out.data() + at;
    p[0] = '"';
    std::memcpy(p + 1, data, size);
    p[size + 1] = '"';
    return true;
  }
  bool checked = false;
  out.push_back('"');
  out.append(text.data(), i);
  std::size_t start = i;
  for (; i < size; ++i) {
    const char escape = kEscapes[data[i]];
    if (escape == 0) continue;
    if (escape == 'h') {
      // Everything before is ASCII: the rest decides whether the text is UTF-8.
      if (!checked && !platform::isValidUtf8(std::string_view(text).substr(i))) return false;
      checked = true;
      continue;
    }
    out.append(text.data() + start, i - start);
    start = i + 1;
    if (escape == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const char unicode[6] = {'\\', 'u', '0', '0', kHex[data[i] >> 4], kHex[data[i] & 0xF]};
      out.append(unicode, sizeof unicode);
    } else {
      const char pair[2] = {'\\', escape};
      out.append(pair, sizeof pair);
    }
  }
  out.append(text.data() + start, size - start);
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
  // A whole number below 10^15 is written by the writer as its digits and ".0" (its shortest
  // round-trip form has no more digits than the number itself, and the exponent form only starts
  // at 10^15); such values are common (accuracies, -1 for no reading) and skip the digit search.
  constexpr double kWholeBelow = 1e15;
  if (value > -kWholeBelow && value < kWholeBelow && value == std::trunc(value)) {
    if (value == 0) {
      out.append(std::signbit(value) ? "-0.0" : "0.0");
      return true;
    }
    appendInteger(static_cast<std::int64_t>(value), out);
    out.append(".0");
    return true;
  }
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
    case Json::value_t::string: return appendString(value.get_ref<const std::string&>(), out);
    case Json::value_t::boolean: out.append(value.get<bool>() ? "true" : "false"); return true;
    case Json::value_t::number_integer: appendInteger(value.get<std::int64_t>(), out); return true;
    case Json::value_t::number_unsigned: appendInteger(value.get<std::uint64_t>(), out); return true;
    case Json::value_t::number_float: return appendDouble(value.get<double>(), out);
    case Json::value_t::null: out.append("null"); return true;
    case Json::value_t::binary:
    case Json::value_t::discarded:
    default:
      // Never built by the library; the writer has its own form for them.
      return false;
  }
}

}  // namespace

void appendJsonInteger(std::int64_t value, std::string& out) { appendInteger(value, out); }

bool appendCompactJson(const JsonValue& value, std::string& out, std::size_t maxDepth) {
  const std::size_t before = out.size();
  if (appendValue(JsonAccess::raw(value), out, 0, maxDepth)) return true;
  out.resize(before);
  return false;
}

}  // namespace kelto
