/*
 * Pins down how JsonValue reads, writes, builds and looks up JSON. Text goes in through parse,
 * which answers with a value or an error text, and comes out through write, which does the same,
 * so the checks look at both sides of a result. Several tests write a value and parse it again to
 * compare. The nesting tests take their input from two shared helpers, one making text and one
 * building the same tree through the mutators, so that the reader's bound and the writer's bound
 * are tested separately.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "kelto/JsonValue.h"

using namespace kelto;

namespace {
// Plain == calls -0.0 and 0.0 equal, so the bytes are compared to catch a lost sign.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
}  // namespace

// Top-level scalars are documents too, and every kind keeps its own type.
TEST(JsonValue, FragmentsParseAndWriteBack) {
  struct Case {
    const char* text;
    const char* written;
    bool (JsonValue::*is)() const;
  };
  const Case cases[] = {
      {"3", "3", &JsonValue::isInteger},           {" -0.5 ", "-0.5", &JsonValue::isDouble},
      {"1.0", "1.0", &JsonValue::isDouble},        {"\"caf\\u00e9\"", "\"caf\xC3\xA9\"", &JsonValue::isString},
      {"true", "true", &JsonValue::isBool},        {"null", "null", &JsonValue::isNull},
      {"[1,2.5]", "[1,2.5]", &JsonValue::isArray}, {"{\"b\":{},\"a\":[]}", "{\"a\":[],\"b\":{}}", &JsonValue::isObject},
  };
  for (const auto& c : cases) {
    auto r = JsonValue::parse(std::string_view(c.text));
    ASSERT_TRUE(r.value.has_value()) << c.text << ": " << r.error;
    EXPECT_TRUE(((*r.value).*c.is)()) << c.text;
    EXPECT_TRUE(r.error.empty());
    EXPECT_EQ(r.value->write().text, c.written) << c.text;
  }
  auto bytes = JsonValue::parse(std::vector<std::uint8_t>{'4', '2'});
  ASSERT_TRUE(bytes.value);
  EXPECT_EQ(bytes.value->intValue(), 42);
}

TEST(JsonValue, NonJsonFailsWithTheReadersErrorText) {
  // The NUL row needs its explicit length of 5, since a string built from the literal alone would
  // stop at the embedded zero byte. A raw control byte inside a JSON string is an error, as are
  // comments and a trailing comma.
  const std::vector<std::string> cases = {
      "",
      " ",
      "{",
      "nul",
      "[1,]",
      "{'a':1}",
      "1 2",
      "NaN",
      "Infinity",
      "// note\n1",
      "{\"a\" 1}",
      "\"\xFF\"",  // not UTF-8
      std::string("\"a\0b\"", 5),
      std::string(100000, '['),
  };
  for (const auto& text : cases) {
    auto r = JsonValue::parse(text);
    EXPECT_FALSE(r.value.has_value()) << text.substr(0, 20);
    // The substring holds for syntax errors and also for the row of 100000 brackets, which is
    // refused for its depth.
    EXPECT_NE(r.error.find("parse error"), std::string::npos) << text.substr(0, 20) << ": " << r.error;
  }
}

TEST(JsonValue, WritingRefusesNaNAndInfinitiesAnywhere) {
  const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (double d : bad) {
    // JSON has no form for these numbers, and the library would write null in their place, so the
    // refusal has to work at the top, in nested arrays and in nested objects alike.
    const JsonValue values[] = {
        JsonValue(d),
        JsonValue::array({1, JsonValue::array({JsonValue(d)})}),
        JsonValue::object({{"ok", 1}, {"deep", JsonValue::object({{"x", d}})}}),
    };
    for (const auto& v : values) {
      for (bool pretty : {false, true}) {
        auto w = v.write(pretty);
        EXPECT_FALSE(w.text.has_value()) << d << ": " << w.text.value_or("");
        EXPECT_FALSE(w.error.empty());
      }
    }
  }
  // The largest finite values are fine, and exact.
  auto w = JsonValue::array({std::numeric_limits<double>::max(), 0.1, -0.0}).write();
  ASSERT_TRUE(w.text);
  auto back = JsonValue::parse(*w.text);
  ASSERT_TRUE(back.value);
  EXPECT_TRUE(sameBits((*back.value)[0].asDouble(), std::numeric_limits<double>::max()));
  EXPECT_TRUE(sameBits((*back.value)[1].asDouble(), 0.1));
  EXPECT_TRUE(sameBits((*back.value)[2].asDouble(), -0.0));
}

TEST(JsonValue, WritingRefusesInvalidUtf8InValuesAndKeys) {
  const std::vector<std::string> bad = {
      "\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ok\x80",
  };
  for (const auto& s : bad) {
    // Each bad text is tried as a value, as a key and after a good list element, so the check has
    // to cover keys as well.
    for (const auto& v : {JsonValue(s), JsonValue::object({{s, 1}}), JsonValue::array({"fine", s})}) {
      auto w = v.write();
      EXPECT_FALSE(w.text.has_value()) << w.text.value_or("");
      EXPECT_FALSE(w.error.empty());
    }
  }
  // Valid multi-byte text and control characters are written, escaped where JSON needs it.
  auto w = JsonValue(std::string("\xE2\x82\xAC \xF0\x9F\x98\x80 \"\n\t", 12)).write();
  ASSERT_TRUE(w.text) << w.error;
  EXPECT_EQ(*w.text, "\"\xE2\x82\xAC \xF0\x9F\x98\x80 \\\"\\n\\t\"");
}

// Readers answer absent (and the as* forms zero) whenever the path does not hold that type.
TEST(JsonValue, TypedAccessorsOnWrongTypesAnswerAbsentOrZero) {
  auto doc = JsonValue::parse(
                 std::string_view(
                     R"({"i":5,"d":5.0,"s":"5","b":true,"n":null,"a":[1],"o":{"k":1},"big":18446744073709551615})"))
                 .value.value();
  EXPECT_EQ(doc["i"].intValue(), 5);
  EXPECT_EQ(doc["i"].doubleValue(), 5.0);
  EXPECT_FALSE(doc["i"].boolValue());
  EXPECT_FALSE(doc["i"].stringValue());
  EXPECT_FALSE(doc["d"].intValue());  // a double is not an integer, even a whole one
  EXPECT_EQ(doc["d"].doubleValue(), 5.0);
  EXPECT_FALSE(doc["s"].intValue());
  EXPECT_FALSE(doc["s"].doubleValue());  // digits in a text are no number
  EXPECT_EQ(doc["s"].asInt(), 0);
  EXPECT_FALSE(doc["b"].intValue());
  EXPECT_FALSE(doc["b"].doubleValue());
  EXPECT_EQ(doc["b"].asBool(), true);
  EXPECT_FALSE(doc["o"].boolValue());
  EXPECT_EQ(doc["o"].asString(), "");
  EXPECT_EQ(doc["a"].asDouble(), 0.0);
  // An integer beyond the signed range is no integer (it must not wrap to a negative one).
  EXPECT_FALSE(doc["big"].intValue());
  EXPECT_EQ(doc["big"].asInt(), 0);
  // 2^64 - 1 has no exact double; the reading and the literal both round to 2^64.
  EXPECT_EQ(doc["big"].doubleValue(), 18446744073709551615.0);

  // Paths through the wrong container, or off its end, are null.
  EXPECT_TRUE(doc["missing"].isNull());
  EXPECT_TRUE(doc["i"]["k"].isNull());
  EXPECT_TRUE(doc["i"][0].isNull());
  EXPECT_TRUE(doc["o"][0].isNull());
  EXPECT_TRUE(doc["a"]["k"].isNull());
  EXPECT_TRUE(doc["a"][1].isNull());
  EXPECT_TRUE(doc["a"][-1].isNull());
  EXPECT_EQ(doc["a"][0].asInt(), 1);
  EXPECT_EQ(doc["o"]["k"].asInt(), 1);
  // A failed step yields null, and a step into null yields null again, so a long path needs no
  // check between its parts.
  EXPECT_FALSE(doc["n"]["k"]["deeper"].contains("x"));
  EXPECT_EQ(doc["i"].size(), 0u);
  EXPECT_TRUE(doc["s"].keys().empty());
  EXPECT_TRUE(doc["o"].items().empty());
}

TEST(JsonValue, IntegersAndDoublesStayDistinctWhenBuilt) {
  std::size_t count = 3;
  std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  // Unsigned input still counts as an integer. 3 fits the signed range and reads back, while the
  // largest 64-bit value is written in full but gives no intValue().
  auto v = JsonValue::object({{"count", JsonValue(count)}, {"ratio", 3.0}, {"huge", JsonValue(huge)}});
  EXPECT_TRUE(v["count"].isInteger());
  EXPECT_EQ(v["count"].intValue(), 3);
  EXPECT_TRUE(v["ratio"].isDouble());
  EXPECT_EQ(v.write().text, R"({"count":3,"huge":18446744073709551615,"ratio":3.0})");
  EXPECT_FALSE(v["huge"].intValue());
}

TEST(JsonValue, CompactAndPrettyDescribeTheSameValue) {
  auto v = JsonValue::object({{"a", JsonValue::array({1, "two"})}, {"b", JsonValue::object({{"c", false}})}});
  auto compact = v.write(false).text.value();
  auto pretty = v.write(true).text.value();
  EXPECT_EQ(compact, R"({"a":[1,"two"],"b":{"c":false}})");
  EXPECT_NE(pretty.find('\n'), std::string::npos);
  EXPECT_EQ(JsonValue::parse(pretty).value, v);
}

TEST(JsonValue, MutatorsOnlyChangeTheirOwnKind) {
  JsonValue v;
  // A null value takes its kind from the first mutator: set makes it an object and push makes it
  // an array. After that, and for a scalar, a mutator of another kind changes nothing.
  v.set("a", 1);
  EXPECT_TRUE(v.isObject());
  v.push(2);  // not an array: nothing happens
  EXPECT_EQ(v.size(), 1u);
  v.erase("a");
  EXPECT_EQ(v.size(), 0u);
  JsonValue list;
  list.push("x");
  list.set("k", 1);  // not an object: nothing happens
  EXPECT_EQ(list.write().text, R"(["x"])");
  JsonValue scalar(5);
  scalar.set("k", 1);
  scalar.push(1);
  EXPECT_EQ(scalar.write().text, "5");
}

namespace {

// `depth` arrays, or objects holding each level under "k", around the number 1.
std::string nestedText(std::size_t depth, bool objects) {
  // With depth 2 this gives [[1]] for arrays and {"k":{"k":1}} for objects; the number itself adds
  // no level.
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"k\":" : "[";
  text += "1";
  text += std::string(depth, objects ? '}' : ']');
  return text;
}

// The same arrays built with the mutators, one level at a time, as a caller might.
JsonValue nestedArrays(std::size_t depth) {
  JsonValue value(1);
  // Moving the tree into its new outer array avoids asking for a full copy at each step, work that
  // would grow with the square of the depth.
  for (std::size_t i = 0; i < depth; ++i) {
    JsonValue outer = JsonValue::array();
    outer.push(std::move(value));
    value = std::move(outer);
  }
  return value;
}

}  // namespace

TEST(JsonValue, ParsingRefusesNestingPastTheBoundAndKeepsEverythingUpToIt) {
  const std::size_t limit = JsonValue::kMaxDepth;
  const std::string inString(100000, '[');
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Depth is counted along one path, not as a total of brackets. Two branches of 511 levels inside
  // one array both end at 512 and pass; an array, an object and 511 more levels make 513 and fail.
  // The string row also holds an escaped quote, which must not end the string and expose its
  // brackets to the count.
  const Case cases[] = {
      {"arrays at the bound", nestedText(limit, false), true},
      {"objects at the bound", nestedText(limit, true), true},
      {"two branches each at the bound", "[" + nestedText(limit - 1, false) + "," + nestedText(limit - 1, true) + "]",
       true},
      {"brackets inside strings", "[\"" + inString + "\",\"\\\"" + inString + "\"]", true},
      {"arrays one past the bound", nestedText(limit + 1, false), false},
      {"objects one past the bound", nestedText(limit + 1, true), false},
      {"one branch past the bound", "[1,{\"a\":" + nestedText(limit - 1, false) + "}]", false},
      {"200 KB of nested arrays", nestedText(100000, false), false},
      {"unclosed arrays far past the bound", inString, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = JsonValue::parse(c.text);
    if (!c.accepted) {
      EXPECT_FALSE(r.value.has_value());
      EXPECT_NE(r.error.find("parse error"), std::string::npos) << r.error;
      EXPECT_NE(r.error.find("nested deeper than 512 levels"), std::string::npos) << r.error;
      continue;
    }
    ASSERT_TRUE(r.value.has_value()) << r.error;
    // Everything a caller does with a document must hold at the bound.
    const JsonValue copy = *r.value;
    EXPECT_EQ(copy, *r.value);
    auto written = copy.write(false);
    ASSERT_TRUE(written.text) << written.error;
    EXPECT_EQ(JsonValue::parse(*written.text).value, copy);
    ASSERT_TRUE(copy.write(true).text);
  }
  // Reading member by member reaches the innermost value.
  JsonValue level = *JsonValue::parse(nestedText(limit, true)).value;
  // Wrapping the member in a new JsonValue first gives the assignment a source apart from the tree
  // it replaces.
  for (std::size_t i = 0; i < limit; ++i) level = JsonValue(level["k"]);
  EXPECT_EQ(level.intValue(), 1);
}

TEST(JsonValue, WritingRefusesATreeBuiltPastTheBoundWithoutOverflowing) {
  const struct {
    std::size_t depth;
    bool written;
  } cases[] = {{1, true}, {JsonValue::kMaxDepth, true}, {JsonValue::kMaxDepth + 1, false}, {200000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    // The tree is also destroyed at the end of each pass, so 200000 levels must be torn down
    // without running out of stack, not just refused by write.
    JsonValue value = nestedArrays(c.depth);
    for (bool pretty : {false, true}) {
      auto w = value.write(pretty);
      EXPECT_EQ(w.text.has_value(), c.written);
      if (c.written && !pretty) {
        EXPECT_EQ(*w.text, nestedText(c.depth, false));
      } else if (!c.written) {
        // The writer's message is matched whole and, unlike the reader's, carries no "parse
        // error".
        EXPECT_EQ(w.error, "JSON nested deeper than 512 levels");
      }
    }
  }
}

// A value holds its document in place, so its copies, moves and assignments are the library's own:
// each must leave both sides whole (the sanitizer builds see a leak or a double free).
TEST(JsonValue, CopiesAreIndependentAndAssignmentsKeepBothSidesWhole) {
  const JsonValue original = JsonValue::object({{"list", JsonValue::array({1, "two", 3.5})}, {"name", "x"}});

  JsonValue copy = original;
  copy.set("name", "y");
  EXPECT_EQ(original["name"], JsonValue("x"));
  EXPECT_EQ(copy["name"], JsonValue("y"));

  JsonValue target = "a text that the assignment replaces";
  target = original;
  EXPECT_EQ(target, original);
  target = JsonValue(7);
  EXPECT_EQ(target.asInt(), 7);

  JsonValue moved = copy;
  JsonValue into = std::move(moved);
  EXPECT_EQ(into["name"], JsonValue("y"));
  moved = JsonValue::array({true});  // a moved-from value takes a new one
  EXPECT_EQ(moved[0], JsonValue(true));

  // Going through a reference makes both sides the same object; a copy or move that cleared the
  // target before reading the source would lose the list.
  JsonValue& alias = into;
  into = alias;
  into = std::move(alias);
  EXPECT_EQ(into["list"][1], JsonValue("two"));
}
