// The one-pass compact writer against the JSON library's own writer: the same bytes for every
// value it writes, and a refusal (leaving the buffer as it was) wherever that writer refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/JsonAccess.h"
#include "platform/JsonText.h"

namespace kelto {
namespace {

// What the JSON library writes, or nothing where it refuses.
std::optional<std::string> libraryText(const JsonValue& value) {
  // The library's own dump writes null for NaN and the infinities instead of throwing, so this
  // helper gives no refusal for them; the refusal test below states those cases directly.
  try {
    // An indent of -1 gives the compact one-line form, false leaves multi-byte text unescaped, and
    // strict makes invalid UTF-8 throw, which the catch turns into an absent result.
    return JsonAccess::raw(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Callers must pass values the library accepts. A failed ASSERT leaves just this helper, not the
// test that called it. Starting from "prefix:" shows that the writer appends to the buffer and
// does not overwrite it.
void expectSameAsLibrary(const JsonValue& value) {
  const auto expected = libraryText(value);
  ASSERT_TRUE(expected.has_value());
  std::string out = "prefix:";
  ASSERT_TRUE(appendCompactJson(value, out)) << *expected;
  EXPECT_EQ(out, "prefix:" + *expected);
  EXPECT_EQ(value.write().text, expected);
}

double fromBits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

TEST(JsonTextTest, EveryKindOfValueIsWrittenAsTheLibraryWritesIt) {
  const double kMin = std::numeric_limits<double>::min();
  const double kMax = std::numeric_limits<double>::max();
  const double kTiny = std::numeric_limits<double>::denorm_min();
  // The double rows sit on both sides of the library's layout switches: 1e-4 is written as 0.0001
  // while 1e-5 becomes 1e-05, and 1e15 becomes 1e+15 where a smaller whole number keeps its digits
  // and a trailing .0.
  const std::vector<std::pair<const char*, JsonValue>> cases = {
      {"null", JsonValue()},
      {"booleans", JsonValue::array({true, false})},
      {"integers",
       JsonValue::array({0, -1, 42, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()})},
      {"unsigned past the signed range", JsonValue(std::numeric_limits<unsigned long long>::max())},
      {"integral doubles", JsonValue::array({0.0, -0.0, 1.0, -3.0, 1e15, 1e16, 1e17, 123456789012345678.0})},
      {"exponent edges", JsonValue::array({1e-4, 1e-5, 1.5e-5, 0.001, 9.999999999999999e14, 1e21, 1e22, 1e-7})},
      {"extremes", JsonValue::array({kMin, kMax, kTiny, -kMax, -kTiny})},
      {"usual readings", JsonValue::array({52.520008, 13.404954, 65.0, -1.0, 0.1, 1772438400.125, 34.25})},
      {"empty containers", JsonValue::object({{"a", JsonValue::array()}, {"o", JsonValue::object()}})},
      {"empty text and key", JsonValue::object({{"", ""}})},
      {"escapes", JsonValue(std::string("q\" b\\ s/ \b\f\n\r\t \x7F end"))},
      {"multi-byte text",
       JsonValue(
           std::string("caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xEF\xBB\xBF \xF4\x8F\xBF\xBF"))},
      {"nested, keys in order",
       JsonValue::object({{"z", 1},
                          {"a", JsonValue::array({1, 2.5, "three", JsonValue()})},
                          {"m", JsonValue::object({{"k\n", JsonValue::object({{"x", -0.5}})}})}})},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    expectSameAsLibrary(value);
  }
  // Every single byte as text: copied, escaped or refused exactly as the library does.
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // The x after the byte keeps a lead byte such as 0xC3 from being completed, so bytes from 0x80
    // up are refused, while control characters such as 0x01 are escaped.
    const JsonValue text(std::string(1, static_cast<char>(c)) + "x");
    const auto expected = libraryText(text);
    std::string out;
    EXPECT_EQ(appendCompactJson(text, out), expected.has_value());
    if (expected) {
      EXPECT_EQ(out, *expected);
    }
  }
}

TEST(JsonTextTest, DoublesOfEveryMagnitudeAreWrittenAsTheLibraryWritesThem) {
  std::mt19937_64 random(20261227);
  JsonValue list = JsonValue::array();
  for (int i = 0; i < 20000; ++i) {
    const double any = fromBits(random());
    // One non-finite entry would make the whole list unwritable, so those bit patterns are
    // dropped.
    if (std::isfinite(any)) list.push(any);
    // Values with few digits, around every power of ten the layouts switch at.
    const int exponent = static_cast<int>(random() % 50) - 25;
    // The exponent lies between -25 and 24; a draw of 12345 with exponent -3 gives about 12.345.
    list.push(static_cast<double>(random() % 100000) * std::pow(10.0, exponent));
  }
  expectSameAsLibrary(list);
}

TEST(JsonTextTest, WholeNumbersAsDoublesAreWrittenAsTheLibraryWritesThem) {
  JsonValue list = JsonValue::array();
  for (int i = -100000; i <= 100000; ++i) list.push(static_cast<double>(i));
  std::mt19937_64 random(1227);
  for (int i = 0; i < 200000; ++i) {
    // Every number of digits up to and past the layout's switch to the exponent form at 10^15.
    const auto digits = static_cast<int>(random() % 17) + 1;
    // Dividing a draw below 10^18 by 10^(18 - digits) leaves at most about that many digits before
    // the point: with digits = 3 the divisor is 10^15 and trunc gives 0 to 999.
    const double whole =
        std::trunc(static_cast<double>(random() % 1000000000000000000ull) / std::pow(10.0, 18 - digits));
    list.push(i % 2 == 0 ? whole : -whole);
  }
  // 999999999999999 is the last whole number written in plain digits. 9007199254740993 has no
  // double of its own and rounds to 9007199254740992, so those two entries are the same value.
  for (double edge : {1e15 - 1, 1e15, 1e15 + 1, 9007199254740992.0, 9007199254740993.0, 1e16, 123456789012345.0}) {
    list.push(edge);
    list.push(-edge);
  }
  expectSameAsLibrary(list);
}

TEST(JsonTextTest, WhatTheLibraryRefusesIsRefusedAndTheBufferIsLeftAsItWas) {
  JsonValue deep = JsonValue::array();
  // One array to start with plus kMaxDepth wraps gives kMaxDepth + 1 levels, the smallest depth
  // that must be refused.
  for (std::size_t i = 1; i < JsonValue::kMaxDepth + 1; ++i) {
    JsonValue outer = JsonValue::array();
    outer.push(deep);
    deep = outer;
  }
  // The text rows cover a lead byte with nothing after it, an encoded surrogate (U+D800), a
  // two-byte form of a slash, and U+110000, one past the last code point.
  const std::vector<std::pair<const char*, JsonValue>> cases = {
      {"NaN", JsonValue::object({{"a", 1}, {"b", std::nan("")}})},
      {"infinity in a list", JsonValue::array({1, JsonValue::array({std::numeric_limits<double>::infinity()})})},
      {"broken text", JsonValue::array({"fine", std::string("a\xC3")})},
      {"broken key", JsonValue::object({{std::string("\xED\xA0\x80"), 1}})},
      {"overlong form", JsonValue(std::string("\xC0\xAF"))},
      {"past U+10FFFF", JsonValue(std::string("\xF4\x90\x80\x80"))},
      {"one level too deep", deep},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    // In the NaN row the good member a comes before the bad b, so an unchanged buffer shows that
    // no partial output stays behind.
    std::string out = "kept";
    EXPECT_FALSE(appendCompactJson(value, out));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(value.write().text.has_value());
    EXPECT_FALSE(value.write().error.empty());
  }
  // The bound is the caller's: one level fewer refuses what fits exactly at the full bound.
  const JsonValue fits = deep[0];
  std::string full, fewer;
  EXPECT_TRUE(appendCompactJson(fits, full));
  EXPECT_FALSE(appendCompactJson(fits, fewer, JsonValue::kMaxDepth - 1));
  EXPECT_TRUE(fewer.empty());
}

}  // namespace
}  // namespace kelto
