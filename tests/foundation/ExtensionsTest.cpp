/*
 * Pins the edge cases of the foundation helpers: list functions, decimal rounding, comparison,
 * string prefixes, time zone shifts and the archiving of objects in the user defaults. The first
 * groups are plain input and output checks. The user defaults tests share a fixture that registers
 * decoders for two small classes, Sample and Other, and then store values under separate keys and
 * read them back. Other serves as the object of the wrong class, so the tests can show that an
 * unusable value is replaced or dropped and not returned.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Extensions.h"
#include "platform/KeyedArchive.h"
#include "platform/UserDefaults.h"
#include "kelto/testing/SimWorld.h"
#include "support/LogText.h"

namespace kelto {
namespace {

// An empty list makes all() false, unlike std::all_of, which is true for an empty range. Callers
// can therefore read a true result as "there are elements and they match".
TEST(ArrayTest, AllAndAnyOfAnEmptyListAreFalse) {
  const std::vector<int> empty;
  auto positive = [](int v) { return v > 0; };
  EXPECT_FALSE(Array::all(empty, positive));
  EXPECT_FALSE(Array::any(empty, positive));
  EXPECT_TRUE(Array::all(std::vector<int>{1, 2}, positive));
  EXPECT_FALSE(Array::all(std::vector<int>{1, -2}, positive));
  EXPECT_TRUE(Array::any(std::vector<int>{-1, 2}, positive));
  EXPECT_FALSE(Array::any(std::vector<int>{-1, -2}, positive));
}

// The predicate counts its calls: in both lists the second of four elements settles the answer, so
// the last two must not be tested.
TEST(ArrayTest, AllAndAnyStopAtTheDecidingElement) {
  int calls = 0;
  auto positive = [&calls](int v) {
    ++calls;
    return v > 0;
  };
  EXPECT_FALSE(Array::all(std::vector<int>{1, -1, 5, 6}, positive));
  EXPECT_EQ(calls, 2);
  calls = 0;
  EXPECT_TRUE(Array::any(std::vector<int>{-1, 1, 5, 6}, positive));
  EXPECT_EQ(calls, 2);
}

TEST(ArrayTest, MinKeepsTheFirstOfEqualMinima) {
  struct Item {
    int key;
    char name;
  };
  // 'q' and 'r' tie on key 1, and the earlier one must win.
  const std::vector<Item> items = {{5, 'p'}, {1, 'q'}, {1, 'r'}};
  // A three-way comparison: negative when a comes first, positive when b does, and zero for a tie.
  auto byKey = [](const Item& a, const Item& b) { return a.key < b.key ? -1 : a.key > b.key ? 1 : 0; };
  EXPECT_EQ(Array::min(items, byKey)->name, 'q');
  // An empty list has no minimum, so the result is an empty optional and must be checked before
  // use.
  EXPECT_EQ(Array::min(std::vector<Item>{}, byKey).has_value(), false);
}

TEST(ArrayTest, RemoveElementsRemovesEveryMatchAndKeepsTheRestInOrder) {
  std::vector<char> list = {'a', 'b', 'a', 'c'};
  // The list is changed in place and the return value is the number of elements removed, here both
  // 'a' entries.
  EXPECT_EQ(Array::removeElements(list, [](char c) { return c == 'a'; }), 2u);
  EXPECT_EQ(list, (std::vector<char>{'b', 'c'}));
  EXPECT_EQ(Array::removeElements(list, [](char) { return false; }), 0u);
  EXPECT_EQ(list, (std::vector<char>{'b', 'c'}));
  EXPECT_EQ(Array::getIndexes(std::vector<int>{3, 4, 3}, [](int v) { return v == 3; }),
            (std::vector<std::size_t>{0, 2}));
}

TEST(ArrayTest, SumAvgSkipTakeLastAndMapNonNulls) {
  auto self = [](double v) { return v; };
  EXPECT_EQ(Array::sum(std::vector<double>{}, self), 0.0);
  // The sum of nothing is 0, but the average of nothing has no value, so it is nullopt and not a
  // division by zero.
  EXPECT_EQ(Array::avg(std::vector<double>{}, self), std::nullopt);
  EXPECT_EQ(Array::avg(std::vector<double>{1, 2, 6}, self), 3.0);

  const std::vector<int> list = {1, 2, 3};
  // Asking for more elements than there are gives the whole list, and zero or a negative count
  // gives an empty one. The count is signed so that -1 can be passed.
  const std::vector<std::pair<long long, std::vector<int>>> takeLast = {
      {2, {2, 3}}, {5, {1, 2, 3}}, {3, {1, 2, 3}}, {0, {}}, {-1, {}}};
  for (const auto& [n, expected] : takeLast) EXPECT_EQ(Array::takeLast(list, n), expected) << n;
  EXPECT_EQ(Array::skip(list, 3), std::vector<int>{});
  EXPECT_EQ(Array::skip(list, 1), (std::vector<int>{2, 3}));

  auto evenHalf = [](int v) -> std::optional<int> {
    if (v % 2) return std::nullopt;
    return v / 2;
  };
  EXPECT_EQ(Array::mapNonNulls(std::vector<int>{1, 3}, evenHalf), std::vector<int>{});
  EXPECT_EQ(Array::mapNonNulls(std::vector<int>{4, 1, 2}, evenHalf), (std::vector<int>{2, 1}));
  // Null pointers are filtered just as empty optionals are, so of 1, 2, 3 only the last two
  // remain.
  auto boxed = [](int v) { return v > 1 ? std::make_shared<int>(v) : nullptr; };
  EXPECT_EQ(Array::mapNonNulls(std::vector<int>{1, 2, 3}, boxed).size(), 2u);
}

TEST(DoubleTest, RoundByNumDecimalsRoundsHalvesAwayFromZero) {
  struct Case {
    double value;
    int decimals;
    double expected;
  };
  // The value is scaled, rounded and scaled back: 0.125 to 2 decimals is 12.5, then 13, then 0.13.
  // Negative decimals round left of the point: 123.456 to -1 is 12.3456, then 12, then 120.
  const std::vector<Case> cases = {
      {2.5, 0, 3.0},
      {-2.5, 0, -3.0},
      {0.125, 2, 0.13},
      {-0.125, 2, -0.13},
      {123.456, -1, 120.0},
      {52.52437, 3, 52.524},
      {0.0, 3, 0.0},
      // The product is rounded as a double: 1.005 * 100 is 100.49999999999999, 1.0005 * 1000 is 1000.5.
      {1.005, 2, 1.0},
      {1.0005, 3, 1.001},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Double::roundByNumDecimals(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
  }
}

TEST(DoubleTest, CompareTo) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Double::compareTo(1.0, 2.0), -1);
  EXPECT_EQ(Double::compareTo(2.0, 1.0), 1);
  EXPECT_EQ(Double::compareTo(1.0, 1.0), 0);
  // NaN compares as 0 with any number on either side, so a result of 0 does not prove that the two
  // values are equal.
  EXPECT_EQ(Double::compareTo(nan, 1.0), 0);
  EXPECT_EQ(Double::compareTo(1.0, nan), 0);
}

TEST(StringTest, StartsWithIsCaseSensitive) {
  EXPECT_TRUE(String::startsWith("edf123.log", "edf"));
  EXPECT_FALSE(String::startsWith("EDF123.log", "edf"));
  // A prefix longer than the text does not match, while the empty prefix matches any text.
  EXPECT_FALSE(String::startsWith("ed", "edf"));
  EXPECT_TRUE(String::startsWith("anything", ""));
}

TEST(DateExtensionsTest, ShiftsByTheOffsetAtTheDateItIsAppliedTo) {
  ::setenv("TZ", "EET-2", 1);  // two hours east of GMT, no daylight saving
  const Date d = 1772438400.0;
  // Local time adds the zone's offset and global time subtracts it; two hours are 7200 seconds.
  EXPECT_EQ(DateExtensions::toLocalTime(d), d + 7200);
  EXPECT_EQ(DateExtensions::toGlobalTime(d), d - 7200);
}

TEST(DateExtensionsTest, AcrossADaylightSavingChangeTheShiftsAreNotInverses) {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // Central European rules
  // 29 March 2026: clocks go from 02:00 CET to 03:00 CEST at 01:00 UTC.
  const Date change = 1774746000.0;
  // Half an hour before the change the offset is one hour, and half an hour after it, two. The
  // offset is looked up at the date passed in.
  EXPECT_EQ(DateExtensions::toLocalTime(change - 1800), change - 1800 + 3600);
  EXPECT_EQ(DateExtensions::toLocalTime(change + 1800), change + 1800 + 7200);
  const Date d = change + 5400;  // 02:30 UTC, +2 h here; 00:30 UTC is still +1 h
  EXPECT_EQ(DateExtensions::toGlobalTime(d), d - 7200);
  // toGlobalTime takes two hours off 02:30 and gives 00:30, which lies before the change, so
  // toLocalTime adds back only one hour. The result, 01:30, is an hour short of the start.
  EXPECT_EQ(DateExtensions::toLocalTime(DateExtensions::toGlobalTime(d)), d - 3600);
  // Away from the change they do invert.
  const Date summer = change + 30 * 86400;
  // Thirty days later both lookups fall in summer time, so the same two hours are subtracted and
  // added back.
  EXPECT_EQ(DateExtensions::toLocalTime(DateExtensions::toGlobalTime(summer)), summer);
}

// A small archivable class, as the library's own classes are.
struct Sample {
  static constexpr const char* kArchivedClassName = "_TtC8KeltoSdk6Sample";
  std::string archivedClassName() const { return kArchivedClassName; }
  // The field is stored under "name", and the decoder registered in SetUp must read that same key.
  void encodeWithCoder(platform::Coder& coder) const { coder.encodeString("name", name); }
  std::string name;
};

// A second archivable class. Stored under a key that is then read as Sample, it gives an archive
// that decodes properly but to the wrong type.
struct Other {
  static constexpr const char* kArchivedClassName = "_TtC8KeltoSdk5Other";
  std::string archivedClassName() const { return kArchivedClassName; }
  void encodeWithCoder(platform::Coder& coder) const { coder.encodeInteger("n", 1); }
};

class UserDefaultsExtensionsTest : public ::testing::Test {
 protected:
  // Both classes are registered before each test, since an archive is turned back into an object
  // by the decoder registered for its class name.
  void SetUp() override {
    platform::Archiver::registerClass<Sample>(Sample::kArchivedClassName, [](const platform::Decoder& d) {
      auto name = d.decodeString("name");
      // An archive without a name gives a null pointer, the decoder's way of saying that no object
      // could be made.
      return name ? std::make_shared<Sample>(Sample{*name}) : nullptr;
    });
    platform::Archiver::registerClass<Other>(Other::kArchivedClassName,
                                             [](const platform::Decoder&) { return std::make_shared<Other>(); });
  }
  platform::SimWorld world;
  platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
};

TEST_F(UserDefaultsExtensionsTest, GetOrCreateObjectReplacesWhatItCannotUseAndThenKeepsIt) {
  // Nothing, a text, undecodable data, an object of another class: each is replaced.
  const std::vector<std::function<void(const std::string&)>> occupants = {
      [](const std::string&) {},
      [this](const std::string& k) { defaults().setString(k, "text"); },
      [this](const std::string& k) {
        defaults().setData(k, platform::Bytes{1, 2, 3});
      },
      [](const std::string& k) { UserDefaultsExtensions::setAndEncodeObject(Other{}, k); },
  };
  for (std::size_t i = 0; i < occupants.size(); ++i) {
    // Each case has its own key, so a value stored by one cannot satisfy the next.
    const std::string key = "brisko:sample" + std::to_string(i);
    occupants[i](key);
    int calls = 0;
    // The factory counts its calls, which separates an object made now from one read out of the
    // store.
    auto factory = [&calls] {
      ++calls;
      return std::make_shared<Sample>(Sample{"fresh"});
    };
    auto first = UserDefaultsExtensions::getOrCreateObject<Sample>(key, factory);
    ASSERT_NE(first, nullptr) << i;
    EXPECT_EQ(first->name, "fresh");
    EXPECT_EQ(calls, 1) << i;
    // The new object must also have been written back as data; otherwise the second call would
    // need the factory again.
    ASSERT_TRUE(defaults().data(key).has_value()) << i;

    auto second = UserDefaultsExtensions::getOrCreateObject<Sample>(key, factory);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->name, "fresh");
    EXPECT_EQ(calls, 1) << "the stored object is answered without the factory, case " << i;
  }
}

TEST_F(UserDefaultsExtensionsTest, ObjectsAndListsComeBackUnchanged) {
  UserDefaultsExtensions::setAndEncodeObject(std::make_shared<Sample>(Sample{"home"}), "brisko:home");
  EXPECT_EQ(UserDefaultsExtensions::getObject<Sample>("brisko:home")->name, "home");
  // Without a type argument the result is a generic object that still knows its class name and
  // tests as false when nothing could be read.
  EXPECT_EQ(UserDefaultsExtensions::getObject("brisko:home").className(), Sample::kArchivedClassName);
  EXPECT_FALSE(UserDefaultsExtensions::getObject("brisko:none"));
  defaults().setString("brisko:text", "x");
  EXPECT_FALSE(UserDefaultsExtensions::getObject("brisko:text"));

  std::vector<std::shared_ptr<Sample>> list = {std::make_shared<Sample>(Sample{"a"}),
                                               std::make_shared<Sample>(Sample{"b"})};
  UserDefaultsExtensions::setAndEncodeArray(list, "brisko:list");
  // getArray returns untyped objects, and convertToTypedArray turns them into Sample pointers in
  // the stored order.
  auto back = Array::convertToTypedArray<Sample>(UserDefaultsExtensions::getArray("brisko:list"));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0]->name, "a");
  EXPECT_EQ(back[1]->name, "b");

  UserDefaultsExtensions::setAndEncodeArray(std::vector<std::shared_ptr<Sample>>{}, "brisko:empty");
  // An empty list is stored as real data. Reading it gives the same empty result as a missing key,
  // so only the raw data shows the difference.
  EXPECT_TRUE(defaults().data("brisko:empty").has_value());
  EXPECT_TRUE(UserDefaultsExtensions::getArray("brisko:empty").empty());
  EXPECT_TRUE(UserDefaultsExtensions::getArray("brisko:none").empty());
  // A single object's archive is not a list.
  EXPECT_TRUE(UserDefaultsExtensions::getArray("brisko:home").empty());
}

TEST_F(UserDefaultsExtensionsTest, EachStoredValueThatDoesNotDecodeIsDroppedWithOneLineNamingItsKeyOnly) {
  // The secret is what a careless line would print; the key is what it must name.
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> occupants = {
      {"text", [this](const std::string& k) { defaults().setString(k, "secret"); }},
      {"number", [this](const std::string& k) { defaults().setDouble(k, 1234.5); }},
      {"undecodable data",
       [this](const std::string& k) {
         defaults().setData(k, platform::Bytes{'s', 'e', 'c', 'r', 'e', 't'});
       }},
      {"another class", [](const std::string& k) { UserDefaultsExtensions::setAndEncodeObject(Other{}, k); }},
  };
  // Each read returns true when the bad value was not handed back: a null pointer, an empty list,
  // or the object from the factory.
  const std::vector<std::pair<const char*, std::function<bool(const std::string&)>>> reads = {
      {"getObject", [](const std::string& k) { return UserDefaultsExtensions::getObject<Sample>(k) == nullptr; }},
      {"getArray", [](const std::string& k) { return UserDefaultsExtensions::getArray(k).empty(); }},
      {"getOrCreateObject",
       [](const std::string& k) {
         return UserDefaultsExtensions::getOrCreateObject<Sample>(k, [] {
                  return std::make_shared<Sample>(Sample{"new"});
                })->name == "new";
       }},
  };
  // Four occupants times three reads, less the skipped pair, make eleven runs with keys numbered 0
  // to 10.
  int n = 0;
  for (const auto& [occupantName, occupy] : occupants) {
    for (const auto& [readName, read] : reads) {
      // A single object of another class is still a list of none for getArray: not its case.
      if (std::string(occupantName) == "another class" && std::string(readName) == "getArray") continue;
      SCOPED_TRACE(std::string(occupantName) + " read by " + readName);
      const std::string key = "brisko:damaged" + std::to_string(n++);
      occupy(key);
      // The whole line is spelled out because it must name the reading method and the key.
      const std::string line = std::string("!!!ERROR!!!: NSUserDefaults.") + readName +
                               " : dropped a stored value that does not decode, key: '" + key + "'";
      EXPECT_TRUE(read(key));
      const std::string log = testing::logText();
      EXPECT_EQ(testing::countOccurrences(log, line), 1u) << log;
      // The key may appear only once in the whole log so far. "brisko:damaged1" is also the start
      // of "brisko:damaged10", but that key is used later, so it cannot disturb the earlier count.
      EXPECT_EQ(testing::countOccurrences(log, key), 1u) << log;
    }
  }
  // Checked once after the loop, over the log of every run: neither the stored text, the bytes
  // spelling the same word, nor the digits of 1234.5 may have been printed.
  EXPECT_EQ(testing::countOccurrences(testing::logText(), "secret"), 0u);
  EXPECT_EQ(testing::countOccurrences(testing::logText(), "1234"), 0u);
  // Nothing stored is nothing dropped.
  EXPECT_FALSE(UserDefaultsExtensions::getObject("brisko:none"));
  EXPECT_TRUE(UserDefaultsExtensions::getArray("brisko:none").empty());
  EXPECT_EQ(testing::countOccurrences(testing::logText(), "brisko:none"), 0u);
}

}  // namespace
}  // namespace kelto
