/*
 * Checks that the keyed archive turns objects into bytes and back without loss, and answers with
 * no object when the bytes or the types do not fit. An object names its class and writes its
 * fields into a Coder; on reading, the recorded name picks a registered factory, which takes the
 * fields from a Decoder and returns null if one it needs is absent. The registered factories are
 * state shared by the tests, so the fixture registers them again before each one. Later tests swap
 * in other factories, feed damaged bytes and run the archive from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/KeyedArchive.h"
#include "platform/Log.h"

using namespace kelto;
using namespace kelto::platform;

namespace {

// Small archivable classes shaped like the library's own: a date-only alarm, a point, a subclass
// of the point, a place holding a nested point, and a holder of a mixed list.
struct Alarm {
  static constexpr const char* kName = "_TtC8KeltoSdk12OneTimeAlarm";
  explicit Alarm(Date d) : fireDate(d) {}
  Date fireDate;
  std::string archivedClassName() const { return kName; }
  void encodeWithCoder(Coder& c) const { c.encodeDate("fireDate", fireDate); }
};

struct Point {
  static constexpr const char* kName = "_TtC8KeltoSdk8Location";
  Point(double la, double lo) : latitude(la), longitude(lo) {}
  virtual ~Point() = default;
  double latitude, longitude;
  virtual std::string archivedClassName() const { return kName; }
  virtual void encodeWithCoder(Coder& c) const {
    c.encodeDouble("latitude", latitude);
    c.encodeDouble("longitude", longitude);
  }
};

struct Reading : Point {
  static constexpr const char* kName = "_TtC8KeltoSdk15LocationReading";
  Reading(double la, double lo, Date t, bool s) : Point(la, lo), eventDate(t), significant(s) {}
  Date eventDate;
  bool significant;
  std::string archivedClassName() const override { return kName; }
  void encodeWithCoder(Coder& c) const override {
    // Base fields share one flat set of keys with the subclass's own, so a key used twice would
    // clash; the factory below reads all four from the same Decoder.
    Point::encodeWithCoder(c);
    c.encodeDate("eventDate", eventDate);
    c.encodeBool("significantChange", significant);
  }
};

// Point and Alarm do not derive from this base, so a list holding an alarm can be refused when
// shapes are asked for.
struct Shape {
  virtual ~Shape() = default;
  virtual std::string archivedClassName() const = 0;
  virtual void encodeWithCoder(Coder& c) const = 0;
};

struct Spot : Shape {
  static constexpr const char* kName = "_TtC8KeltoSdk8PoiPlace";
  std::shared_ptr<Point> location;
  double radius = 0;
  std::string name;
  std::int64_t count = 0;
  std::vector<std::int64_t> types;
  std::string archivedClassName() const override { return kName; }
  void encodeWithCoder(Coder& c) const override {
    c.encodeObject("location", location);
    c.encodeDouble("radius", radius);
    c.encodeString("name", name);
    c.encodeInteger("count", count);
    c.encodeIntegerList("types", types);
  }
};

struct Shelf : Shape {
  static constexpr const char* kName = "_TtC8KeltoSdk5Shelf";
  std::vector<ArchivedObject> items;
  std::string archivedClassName() const override { return kName; }
  void encodeWithCoder(Coder& c) const override { c.encodeObjectList("items", items); }
};

// Each factory tests that its fields are present before it dereferences them; a null result means
// no object. Registering a name again replaces its factory, which is how a later test installs a
// failing one and how the next SetUp puts this one back.
void registerAll() {
  Archiver::registerClass<Alarm>(Alarm::kName, [](const Decoder& d) -> std::shared_ptr<Alarm> {
    auto date = d.decodeDate("fireDate");
    return date ? std::make_shared<Alarm>(*date) : nullptr;
  });
  Archiver::registerClass<Point>(Point::kName, [](const Decoder& d) -> std::shared_ptr<Point> {
    auto la = d.decodeDouble("latitude");
    auto lo = d.decodeDouble("longitude");
    return la && lo ? std::make_shared<Point>(*la, *lo) : nullptr;
  });
  Archiver::registerClass<Reading>(Reading::kName, [](const Decoder& d) -> std::shared_ptr<Reading> {
    auto la = d.decodeDouble("latitude");
    auto lo = d.decodeDouble("longitude");
    auto t = d.decodeDate("eventDate");
    auto s = d.decodeBool("significantChange");
    return la && lo && t && s ? std::make_shared<Reading>(*la, *lo, *t, *s) : nullptr;
  });
  Archiver::registerClass<Spot>(Spot::kName, [](const Decoder& d) -> std::shared_ptr<Spot> {
    auto s = std::make_shared<Spot>();
    s->location = d.decodeObject<Point>("location");
    auto r = d.decodeDouble("radius");
    auto n = d.decodeString("name");
    auto c = d.decodeInteger("count");
    auto t = d.decodeIntegerList("types");
    // A location that cannot be decoded leaves the pointer null, so a spot without a usable
    // location is refused here together with the other missing fields.
    if (!s->location || !r || !n || !c || !t) return nullptr;
    s->radius = *r;
    s->name = *n;
    s->count = *c;
    s->types = *t;
    return s;
  });
  Archiver::registerClass<Shelf>(Shelf::kName, [](const Decoder& d) -> std::shared_ptr<Shelf> {
    auto items = d.decodeArchivedObjectList("items");
    if (!items) return nullptr;
    auto s = std::make_shared<Shelf>();
    s->items = *items;
    return s;
  });
}

// NaN never equals itself and -0.0 equals 0.0, so == cannot prove an exact round trip; the raw
// bytes can.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

double bitsToDouble(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// A string_view made from a plain literal stops at the first zero byte, so input containing one
// has to be given as Bytes directly, as one garbage case does.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

class KeyedArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { registerAll(); }
};

}  // namespace

TEST_F(KeyedArchiveTest, LibraryClassNamesFollowTheFixedPattern) {
  // The numbers in the name are lengths: 8 for KeltoSdk and 12 for OneTimeAlarm. They must match
  // the text that follows, since factories are found by the full name.
  EXPECT_EQ(Archiver::swiftClassName("OneTimeAlarm"), "_TtC8KeltoSdk12OneTimeAlarm");
  EXPECT_EQ(Archiver::swiftClassName("Location"), "_TtC8KeltoSdk8Location");
  EXPECT_EQ(Archiver::swiftClassName("PersonalizedPlace"), "_TtC8KeltoSdk17PersonalizedPlace");
}

// Doubles and dates come back bit for bit, including the values a decimal text form gets wrong.
TEST_F(KeyedArchiveTest, DoublesAndDatesRoundTripExactly) {
  // The infinities and NaNs have no JSON number form, so they survive only if doubles are stored
  // some other way; the two NaN rows also check that sign and payload bits are kept.
  const std::vector<double> values = {
      0.1,
      1.0 / 3.0,
      -0.0,
      0.0,
      1772438400.123456789,
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::lowest(),
      std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(),
      std::nextafter(1.0, 2.0),
      9007199254740993.0,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      bitsToDouble(0x7FF8000000000001ull),  // a NaN with a payload
      bitsToDouble(0xFFF8000000000000ull),  // a negative NaN
  };
  for (double v : values) {
    auto alarm = Archiver::unarchiveAs<Alarm>(Archiver::archive(Alarm(v)));
    ASSERT_TRUE(alarm) << v;
    EXPECT_TRUE(sameBits(alarm->fireDate, v)) << v;
    // Negation flips the sign bit, so the longitude checks each value's mirror image as well,
    // including the other zero.
    auto point = Archiver::unarchiveAs<Point>(Archiver::archive(Point(v, -v)));
    ASSERT_TRUE(point) << v;
    EXPECT_TRUE(sameBits(point->latitude, v)) << v;
    EXPECT_TRUE(sameBits(point->longitude, -v)) << v;
  }
}

TEST_F(KeyedArchiveTest, ArchiveRecordsTheClassName) {
  Bytes bytes = Archiver::archive(Alarm(5));
  std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("\"_TtC8KeltoSdk12OneTimeAlarm\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"fireDate\""), std::string::npos) << text;
  EXPECT_EQ(Archiver::unarchive(bytes).className(), Alarm::kName);
}

// A nested object, every field type, and a text that is not UTF-8 all come back unchanged.
TEST_F(KeyedArchiveTest, NestedObjectsAndEveryFieldTypeRoundTrip) {
  Spot spot;
  spot.location = std::make_shared<Point>(52.520008, 13.404954);
  spot.radius = 150.5;
  // The explicit length of 14 keeps the zero byte and the text behind it; without it the string
  // would end after the second space. The bytes \xFF and \xFE cannot occur in UTF-8.
  spot.name = std::string("caf\xC3\xA9 \xFF\xFE \0 end", 14);
  spot.count = std::numeric_limits<std::int64_t>::min();
  spot.types = {3, 0, -7, std::numeric_limits<std::int64_t>::max()};

  auto back = Archiver::unarchiveAs<Spot>(Archiver::archive(spot));
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->location);
  EXPECT_EQ(back->location->latitude, 52.520008);
  EXPECT_EQ(back->location->longitude, 13.404954);
  EXPECT_EQ(back->radius, 150.5);
  EXPECT_EQ(back->name, spot.name);
  EXPECT_EQ(back->count, spot.count);
  EXPECT_EQ(back->types, spot.types);
  // Read as its base type, too.
  EXPECT_TRUE(Archiver::unarchiveAs<Shape>(Archiver::archive(spot)));
  // A spot holds a point but does not derive from one, so asking for Point gives nothing, while
  // its base Shape works.
  EXPECT_FALSE(Archiver::unarchiveAs<Point>(Archiver::archive(spot)));
}

// A subclass archived with its own name comes back as itself and is usable as its base.
TEST_F(KeyedArchiveTest, SubclassDecodesUnderItsOwnNameAndAsItsBase) {
  Bytes bytes = Archiver::archive(Reading(1.5, 2.5, 1000.25, true));
  // The recorded name selects the Reading factory, and the result is then cast to the type asked
  // for, so the dynamic cast below recovers the subclass with its own fields.
  auto asBase = Archiver::unarchiveAs<Point>(bytes);
  ASSERT_TRUE(asBase);
  auto reading = std::dynamic_pointer_cast<Reading>(asBase);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->eventDate, 1000.25);
  EXPECT_TRUE(reading->significant);
  EXPECT_FALSE(Archiver::unarchiveAs<Alarm>(bytes));
}

TEST_F(KeyedArchiveTest, ListsOfMixedObjectsRoundTripInOrder) {
  auto spot = std::make_shared<Spot>();
  spot->location = std::make_shared<Point>(1, 2);
  spot->name = "s";
  auto inner = std::make_shared<Shelf>();
  inner->items = {ArchivedObject::of(std::make_shared<Alarm>(7))};
  Shelf shelf;
  shelf.items = {ArchivedObject::of(std::make_shared<Point>(3, 4)), ArchivedObject::of(spot),
                 ArchivedObject::of(inner)};

  auto back = Archiver::unarchiveAs<Shelf>(Archiver::archive(shelf));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->items.size(), 3u);
  EXPECT_EQ(back->items[0].as<Point>()->longitude, 4);
  EXPECT_EQ(back->items[1].as<Spot>()->location->latitude, 1);
  auto nested = back->items[2].as<Shelf>();
  ASSERT_TRUE(nested);
  ASSERT_EQ(nested->items.size(), 1u);
  EXPECT_EQ(nested->items[0].as<Alarm>()->fireDate, 7);

  // A whole list as the root, as the per-recipe store keeps its places.
  std::vector<std::shared_ptr<Shape>> places = {spot, inner};
  auto list = Archiver::unarchiveListAs<Shape>(Archiver::archiveList(places));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_TRUE(std::dynamic_pointer_cast<Spot>((*list)[0]));
  EXPECT_TRUE(std::dynamic_pointer_cast<Shelf>((*list)[1]));

  // The optional tells an empty list from a failed read: here it holds a value, and that value has
  // no elements.
  auto empty = Archiver::unarchiveList(Archiver::archiveList(std::vector<std::shared_ptr<Shape>>{}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // A list is not an object, and an object is not a list.
  EXPECT_FALSE(Archiver::unarchive(Archiver::archiveList(places)));
  EXPECT_FALSE(Archiver::unarchiveList(Archiver::archive(Alarm(1))));
  // A list whose members are not all of the asked-for type is no list of that type.
  std::vector<ArchivedObject> mixed = {ArchivedObject::of(spot), ArchivedObject::of(std::make_shared<Alarm>(1))};
  // The alarm can be decoded but is no Shape, and one such member refuses the full list instead of
  // being skipped.
  EXPECT_FALSE(Archiver::unarchiveListAs<Shape>(Archiver::archiveList(mixed)));
}

// Fields that are missing, or hold another kind of value, read as absent; the factory then
// gives no object.
TEST_F(KeyedArchiveTest, MistypedOrMissingFieldsGiveNoObject) {
  // These local types borrow a registered name and write other fields under it, so the real
  // factory runs on content it cannot use. WrongAlarm stores 5.0 as a double, and decodeDate does
  // not accept that kind in place of a date.
  struct WrongAlarm {
    std::string archivedClassName() const { return Alarm::kName; }
    void encodeWithCoder(Coder& c) const { c.encodeDouble("fireDate", 5.0); }
  };
  struct EmptyAlarm {
    std::string archivedClassName() const { return Alarm::kName; }
    void encodeWithCoder(Coder&) const {}
  };
  EXPECT_FALSE(Archiver::unarchive(Archiver::archive(WrongAlarm{})));
  EXPECT_FALSE(Archiver::unarchive(Archiver::archive(EmptyAlarm{})));

  // Only latitude and longitude: no reading, though it would make a plain point.
  struct BarePoint {
    std::string archivedClassName() const { return Reading::kName; }
    void encodeWithCoder(Coder& c) const {
      c.encodeDouble("latitude", 1);
      c.encodeDouble("longitude", 2);
    }
  };
  EXPECT_FALSE(Archiver::unarchive(Archiver::archive(BarePoint{})));

  // Numbers: an integer reads as a double, not the other way round; Booleans only as Booleans.
  struct Numbers {
    std::string archivedClassName() const { return "_TtC8KeltoSdk7Numbers"; }
    void encodeWithCoder(Coder& c) const {
      c.encodeInteger("i", 3);
      c.encodeDouble("d", 3.0);
      c.encodeBool("b", true);
    }
  };
  // The factory copies what each mismatched read gave into these, so the checks can run after
  // decoding. An absent read leaves its variable empty.
  std::optional<double> iAsDouble, dAsInteger, bAsInteger, iAsBool;
  Archiver::registerClass<Numbers>("_TtC8KeltoSdk7Numbers", [&](const Decoder& d) {
    iAsDouble = d.decodeDouble("i");
    if (auto v = d.decodeInteger("d")) dAsInteger = static_cast<double>(*v);
    if (auto v = d.decodeInteger("b")) bAsInteger = static_cast<double>(*v);
    if (auto v = d.decodeBool("i")) iAsBool = *v;
    return std::make_shared<Numbers>();
  });
  EXPECT_TRUE(Archiver::unarchive(Archiver::archive(Numbers{})));
  EXPECT_EQ(iAsDouble, 3.0);
  EXPECT_FALSE(dAsInteger.has_value());
  EXPECT_FALSE(bAsInteger.has_value());
  EXPECT_FALSE(iAsBool.has_value());
}

TEST_F(KeyedArchiveTest, UnknownClassGivesNoObject) {
  // Stranger can be written, since archiving needs no registered factory, but nothing is
  // registered to read it back.
  struct Stranger {
    std::string archivedClassName() const { return "_TtC8KeltoSdk8Stranger"; }
    void encodeWithCoder(Coder& c) const { c.encodeDate("fireDate", 1); }
  };
  EXPECT_FALSE(Archiver::unarchive(Archiver::archive(Stranger{})));
  // Nested: the holder decides; here the spot needs its location, so the spot fails too.
  struct SpotWithStranger : Spot {
    void encodeWithCoder(Coder& c) const override {
      Spot::encodeWithCoder(c);
      // This second write under the same key has to win over the valid point written just before;
      // otherwise the spot would decode and the check below would fail.
      c.encodeObject("location", Stranger{});
    }
  };
  SpotWithStranger s;
  s.location = std::make_shared<Point>(1, 1);
  EXPECT_FALSE(Archiver::unarchive(Archiver::archive(s)));
  std::vector<ArchivedObject> withStranger = {ArchivedObject::of(std::make_shared<Point>(1, 1)),
                                              ArchivedObject::of(std::make_shared<Stranger>())};
  EXPECT_FALSE(Archiver::unarchiveList(Archiver::archiveList(withStranger)));
}

TEST_F(KeyedArchiveTest, GarbageGivesNoObjectAndNoCrash) {
  Bytes valid = Archiver::archive(Alarm(5));
  std::string validText(valid.begin(), valid.end());
  // The rows go from text that is not JSON, through JSON of another shape, to archives with
  // unusable parts: another version, a class or fields of the wrong type, a date given as a bare
  // number, a word or a 0x-prefixed text, and a place whose location is another place.
  std::vector<Bytes> cases = {
      {},
      bytesOf("garbage"),
      bytesOf("{}"),
      bytesOf("null"),
      bytesOf("[1,2,3]"),
      bytesOf("\"_TtC8KeltoSdk12OneTimeAlarm\""),
      bytesOf(validText.substr(0, validText.size() / 2)),
      bytesOf(
          R"({"archiver":"KeltoKeyedArchive","version":2,"root":{"class":"_TtC8KeltoSdk12OneTimeAlarm","fields":{"fireDate":{"date":5}}}})"),
      bytesOf(R"({"archiver":"KeltoKeyedArchive","version":1,"root":{"class":7,"fields":{}}})"),
      bytesOf(
          R"({"archiver":"KeltoKeyedArchive","version":1,"root":{"class":"_TtC8KeltoSdk12OneTimeAlarm","fields":[]}})"),
      bytesOf(
          R"({"archiver":"KeltoKeyedArchive","version":1,"root":{"class":"_TtC8KeltoSdk12OneTimeAlarm","fields":{"fireDate":{"date":"soon"}}}})"),
      bytesOf(
          R"({"archiver":"KeltoKeyedArchive","version":1,"root":{"class":"_TtC8KeltoSdk12OneTimeAlarm","fields":{"fireDate":5}}})"),
      bytesOf(
          R"({"archiver":"KeltoKeyedArchive","version":1,"root":{"class":"_TtC8KeltoSdk12OneTimeAlarm","fields":{"fireDate":{"date":"0x3ff0000000000000"}}}})"),
      bytesOf(
          R"({"archiver":"KeltoKeyedArchive","version":1,"root":{"class":"_TtC8KeltoSdk8PoiPlace","fields":{"location":{"object":{"class":"_TtC8KeltoSdk8PoiPlace","fields":{}}}}}})"),
      bytesOf(std::string(200000, '[')),
      Bytes{0xFF, 0xFE, 0x00, 0x7B, 0x22},
  };
  // An object graph nested far deeper than any real one.
  std::string deep = R"({"archiver":"KeltoKeyedArchive","version":1,"root":)";
  // Each shelf opens three objects and one array, so 2000 of them nest 8000 levels of JSON. The
  // brackets balance and the innermost shelf is simply empty, so depth is what makes this text
  // unacceptable.
  for (int i = 0; i < 2000; ++i) deep += R"({"class":"_TtC8KeltoSdk5Shelf","fields":{"items":{"objects":[)";
  for (int i = 0; i < 2000; ++i) deep += "]}}}";
  deep += "}";
  cases.push_back(bytesOf(deep));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_FALSE(Archiver::unarchive(cases[i])) << "case " << i;
    EXPECT_FALSE(Archiver::unarchiveList(cases[i]).has_value()) << "case " << i;
  }
  // The intact bytes still decode, which shows that the refusals above come from the damage and
  // not from a missing registration.
  EXPECT_TRUE(Archiver::unarchive(valid));
}

TEST_F(KeyedArchiveTest, FactoryThatThrowsGivesNoObjectAndAnErrorLine) {
  std::vector<std::string> errors;
  std::mutex m;
  // The sink holds references to errors and m. It has to be removed before they go out of scope,
  // and removing it also ends the collecting before the vector is read without the lock.
  setLineSink([&](LogLevel level, std::string_view text) {
    std::lock_guard<std::mutex> lock(m);
    if (level == LogLevel::Error) errors.emplace_back(text);
  });
  Archiver::registerClass<Alarm>(
      Alarm::kName, [](const Decoder&) -> std::shared_ptr<Alarm> { throw std::runtime_error("broken decoder"); });
  EXPECT_FALSE(Archiver::unarchive(Archiver::archive(Alarm(5))));
  setLineSink(nullptr);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("broken decoder"), std::string::npos) << errors[0];
}

// Threads archiving, unarchiving and registering at once.
TEST_F(KeyedArchiveTest, SafeFromAnyThread) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop changes it while the threads run; good is shared and
    // therefore atomic.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Thread 0 registers again at i = 0, 20 and so on up to 180, ten times in total, while the
        // other five look factories up.
        if (t == 0 && i % 20 == 0) registerAll();
        auto p = Archiver::unarchiveAs<Point>(Archiver::archive(Point(t, i)));
        // Each thread and pass has its own pair of coordinates, so a result mixed up between
        // threads is not counted and the total falls short of 1200.
        if (p && p->latitude == t && p->longitude == i) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 6 * 200);
}
