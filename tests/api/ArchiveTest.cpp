#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/LogText.h"

#include "events/SdkEventRecorder.h"
#include "kelto/CustomGeofence.h"
#include "kelto/PersonalizedPlace.h"
#include "kelto/PoiPlace.h"
#include "api/PlaceArchives.h"
#include "platform/KeyedArchive.h"
#include "kelto/testing/SimWorld.h"

using namespace kelto;
using platform::Archiver;
using platform::Coder;

namespace {

// GoogleTest builds a new fixture for each test, and world is a member, so it already exists when
// SetUp runs and is destroyed after the test body ends.
class PlaceArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SdkEventRecorder::isTesting = true;
    // Has to come before the test body: ClassNamesFollowTheFixedPattern asserts that all four
    // class names are registered and makes no registration call of its own.
    registerPlaceArchiveClasses();
  }
  platform::SimWorld world;
};

// An archive of a class name with hand-written fields, as damaged or foreign stored data.
struct Forged {
  // Written into the archive as the class name, so it picks the library class that will try to
  // decode the fields below.
  std::string name;
  // Writes the fields when the record is encoded, not when it is built, so whatever a lambda
  // captures by reference must still be alive when Archiver::archive runs.
  std::function<void(Coder&)> fields;
  std::string archivedClassName() const { return name; }
  void encodeWithCoder(Coder& coder) const { fields(coder); }
};

// Classes a host may write on top of the public ones.
class HostLocation : public Location {
 public:
  using Location::Location;
};

// Adds nothing but the inherited constructors, so its archive can be compared byte for byte with
// that of a plain CustomGeofence holding the same values.
class HostGeofence : public CustomGeofence {
 public:
  using CustomGeofence::CustomGeofence;
};

// Implements Place directly, with no library place class in between, which makes it the one host
// class here that has nothing to be archived as.
class HostPlace : public Place {
 public:
  // Returns a reference, so the pointer has to live in a member; a pointer created inside the call
  // would be gone by the time the caller read it.
  const std::shared_ptr<Location>& location() const override { return location_; }
  double radius() const override { return 100.0; }
  JsonValue details() const override { return JsonValue::object(); }
  std::string description() const override { return "host"; }
  // Claims to be a CustomGeofence without deriving from that class. Its archive is still expected
  // to be empty, so the archived class name cannot be chosen from type().
  PlaceType type() const override { return PlaceType::CustomGeofence; }
  std::shared_ptr<Region> getRegion() const override { return nullptr; }

 private:
  std::shared_ptr<Location> location_ = Location::create(1, 2);
};

}  // namespace

TEST_F(PlaceArchiveTest, ClassNamesFollowTheFixedPattern) {
  // Stored home, work and departure lists depend on these names.
  EXPECT_STREQ(LocationArchive::kArchivedClassName, "_TtC8KeltoSdk8Location");
  // The number in front of each word is its length: 8 for KeltoSdk, 14 for CustomGeofence. A
  // renamed class would change both the word and its count, and with them the stored name.
  EXPECT_STREQ(CustomGeofenceArchive::kArchivedClassName, "_TtC8KeltoSdk14CustomGeofence");
  EXPECT_STREQ(PoiPlaceArchive::kArchivedClassName, "_TtC8KeltoSdk8PoiPlace");
  EXPECT_STREQ(PersonalizedPlaceArchive::kArchivedClassName, "_TtC8KeltoSdk17PersonalizedPlace");
  EXPECT_EQ(archivedClassNameOf(Location(1, 2)), LocationArchive::kArchivedClassName);
  EXPECT_EQ(archivedClassNameOf(PersonalizedPlace(1, 2, 3, PersonalizedPlaceType::Work)),
            PersonalizedPlaceArchive::kArchivedClassName);
  for (const char* name : {LocationArchive::kArchivedClassName, CustomGeofenceArchive::kArchivedClassName,
                           PoiPlaceArchive::kArchivedClassName, PersonalizedPlaceArchive::kArchivedClassName}) {
    EXPECT_TRUE(Archiver::isRegistered(name)) << name;
  }
}

TEST_F(PlaceArchiveTest, LocationRoundTripsExactly) {
  // Both values use the full precision of a double, so a writer that rounded to fewer digits would
  // fail the exact comparisons below. The first is written out as 37.123456789012344, a different
  // text for the same double.
  const double lat = 37.123456789012345, lon = -122.98765432109876;
  auto back = Archiver::unarchiveAs<Location>(Archiver::archive(Location(lat, lon)));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(kelto::testing::countOccurrences(kelto::testing::logText(), "Location.decoding"), 1u);
  EXPECT_EQ(back->latitude(), lat);
  EXPECT_EQ(back->longitude(), lon);
  // earthRadius comes back as the constant: moving it reproduces the original's move.
  EXPECT_EQ(back->addMetersToLatitude(1000.0)->latitude(), Location(lat, lon).addMetersToLatitude(1000.0)->latitude());
}

TEST_F(PlaceArchiveTest, CustomGeofenceRoundTrips) {
  CustomGeofence fence(48.5, 2.25, 75.5, "office door");
  auto back = Archiver::unarchiveAs<CustomGeofence>(Archiver::archive(fence));
  ASSERT_NE(back, nullptr);
  // Count before the fence is decoded a second time at the end of this test, since another decode
  // could add to the same log. The single Location.decoding line belongs to the nested location,
  // which is decoded as an object of its own.
  EXPECT_EQ(kelto::testing::countOccurrences(kelto::testing::logText(), "CustomGeofence.decoding"), 1u);
  EXPECT_EQ(kelto::testing::countOccurrences(kelto::testing::logText(), "Location.decoding"), 1u);
  // Compares pointers: the decoded fence owns a new Location, and only the values, checked next,
  // match the original.
  EXPECT_NE(back->location(), fence.location());
  EXPECT_TRUE(back->location()->equals(*fence.location()));
  EXPECT_EQ(back->radius(), 75.5);
  EXPECT_EQ(back->customIdentifier(), "office door");
  EXPECT_EQ(back->type(), PlaceType::CustomGeofence);
  // Read back as the Place it is.
  EXPECT_NE(Archiver::unarchiveAs<Place>(Archiver::archive(fence)), nullptr);
}

TEST_F(PlaceArchiveTest, PoiPlaceRoundTripsAndRecomputesItsDescription) {
  PoiPlace poi(1.25, -3.5, 40.0, "Central", "poi-7",
               std::vector<PoiType>{PoiType::All, PoiType::Bar, PoiType::University});
  auto back = Archiver::unarchiveAs<PoiPlace>(Archiver::archive(poi));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(kelto::testing::countOccurrences(kelto::testing::logText(), "decoding"), 0u);
  EXPECT_EQ(back->id(), "poi-7");
  EXPECT_EQ(back->name(), "Central");
  EXPECT_EQ(back->location()->latitude(), 1.25);
  EXPECT_EQ(back->location()->longitude(), -3.5);
  EXPECT_EQ(back->radius(), 40.0);
  EXPECT_EQ(back->types(), poi.types());
  EXPECT_EQ(back->typesDescription(), "All,Bar,University");
  EXPECT_EQ(back->type(), PlaceType::Poi);
}

TEST_F(PlaceArchiveTest, PersonalizedPlaceRoundTripsInLists) {
  std::vector<std::shared_ptr<PersonalizedPlace>> places = {
      std::make_shared<PersonalizedPlace>(37.5, -122.25, 60.5, PersonalizedPlaceType::Home),
      std::make_shared<PersonalizedPlace>(37.6, -122.35, 120.0, PersonalizedPlaceType::Work)};
  // The list comes back as an optional, which tells a list that could not be read from one that is
  // empty. It is asserted before the size and the elements are touched.
  auto back = Archiver::unarchiveListAs<PersonalizedPlace>(Archiver::archiveList(places));
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 2u);
  for (std::size_t i = 0; i < places.size(); ++i) {
    // Index i is compared with index i, so the order of the list has to survive as well as its
    // values.
    EXPECT_TRUE((*back)[i]->equals(*places[i]));
    EXPECT_EQ((*back)[i]->type(), PlaceType::Personal);
  }
}

// Stored data that does not hold what a class needs gives no object.
TEST_F(PlaceArchiveTest, IncompleteArchivesGiveNoObject) {
  const std::string loc = LocationArchive::kArchivedClassName;
  const std::string fence = CustomGeofenceArchive::kArchivedClassName;
  const std::string poi = PoiPlaceArchive::kArchivedClassName;
  const std::string personal = PersonalizedPlaceArchive::kArchivedClassName;
  auto goodLocation = [](Coder& c) { c.encodeObject("location", Location(1, 2)); };
  const std::vector<Forged> cases = {
      {loc, [](Coder& c) { c.encodeDouble("latitude", 1); }},
      {loc,
       [](Coder& c) {
         c.encodeString("latitude", "1");
         c.encodeDouble("longitude", 2);
       }},
      {fence,
       [](Coder& c) {
         c.encodeDouble("radius", 50);
         c.encodeString("customIdentifier", "x");
       }},
      {fence,
       [&](Coder& c) {
         goodLocation(c);
         c.encodeString("customIdentifier", "x");
       }},
      {fence,
       [&](Coder& c) {
         goodLocation(c);
         c.encodeDouble("radius", 50);
       }},
      {poi,
       [](Coder& c) {
         c.encodeDouble("latitude", 1);
         c.encodeDouble("longitude", 2);
         c.encodeDouble("radius", 3);
         c.encodeString("name", "n");
         c.encodeString("id", "i");
         c.encodeIntegerList("types", {2, 0});
       }},
      {poi,
       [](Coder& c) {
         c.encodeDouble("latitude", 1);
         c.encodeDouble("longitude", 2);
       }},
      {personal,
       [&](Coder& c) {
         goodLocation(c);
         c.encodeDouble("radius", 5);
         c.encodeInteger("personalizedPlaceType", 3);
       }},
      {personal,
       [&](Coder& c) {
         goodLocation(c);
         c.encodeInteger("personalizedPlaceType", 1);
       }},
      {personal,
       [](Coder& c) {
         c.encodeDouble("radius", 5);
         c.encodeInteger("personalizedPlaceType", 1);
       }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto before = kelto::testing::countOccurrences(kelto::testing::logText(), "!!!ERROR!!!");
    EXPECT_FALSE(Archiver::unarchive(Archiver::archive(cases[i])));
    EXPECT_GT(kelto::testing::countOccurrences(kelto::testing::logText(), "!!!ERROR!!!"), before);
  }
  // A geofence archived without its location reads back as nothing.
  EXPECT_FALSE(Archiver::unarchive(Archiver::archive(CustomGeofence(nullptr, 50.0, "x"))));
}

// Stored home, work and departure lists were written with exactly these bytes; every class must
// keep writing them and reading them back, or archives already on devices stop decoding.
TEST_F(PlaceArchiveTest, ArchivesKeepTheirExactBytes) {
  auto fence = std::make_shared<CustomGeofence>(48.5, 2.25, 75.5, "office door");
  auto poi = std::make_shared<PoiPlace>(1.25, -3.5, 40.0, "Central", "poi-7",
                                        std::vector<PoiType>{PoiType::All, PoiType::Bar, PoiType::University});
  auto work = std::make_shared<PersonalizedPlace>(37.5, -122.25, 60.5, PersonalizedPlaceType::Work);
  // Three different classes in one list, so each entry has to carry its own class name for the
  // reader to rebuild the right type.
  const std::vector<std::shared_ptr<Place>> departures = {fence, poi, work};
  // In the expected texts the keys are in alphabetical order with no spaces, each value is wrapped
  // in its kind, and a whole double keeps its fraction, as in 40.0. The row held as a Place
  // expects the same text as the personal row, because the class name follows the object and not
  // the pointer's static type.
  const struct {
    const char* name;
    platform::Bytes bytes;
    std::string expected;
  } cases[] = {
      {"location", Archiver::archive(Location(37.123456789012345, -122.98765432109876)),
       R"({"archiver":"KeltoKeyedArchive","root":{"class":"_TtC8KeltoSdk8Location",)"
       R"("fields":{"latitude":{"double":37.123456789012344},)"
       R"("longitude":{"double":-122.98765432109876}}},"version":1})"},
      {"geofence", Archiver::archive(*fence),
       R"({"archiver":"KeltoKeyedArchive","root":{"class":"_TtC8KeltoSdk14CustomGeofence",)"
       R"("fields":{"customIdentifier":{"string":"office door"},)"
       R"("location":{"object":{"class":"_TtC8KeltoSdk8Location","fields":{"latitude":{"double":48.5},)"
       R"("longitude":{"double":2.25}}}},"radius":{"double":75.5}}},"version":1})"},
      {"poi", Archiver::archive(*poi),
       R"({"archiver":"KeltoKeyedArchive","root":{"class":"_TtC8KeltoSdk8PoiPlace",)"
       R"("fields":{"id":{"string":"poi-7"},"latitude":{"double":1.25},"longitude":{"double":-3.5},)"
       R"("name":{"string":"Central"},"radius":{"double":40.0},"types":{"integers":[-1,2,16]}}},)"
       R"("version":1})"},
      {"personal", Archiver::archive(*work),
       R"({"archiver":"KeltoKeyedArchive","root":{"class":"_TtC8KeltoSdk17PersonalizedPlace",)"
       R"("fields":{"location":{"object":{"class":"_TtC8KeltoSdk8Location",)"
       R"("fields":{"latitude":{"double":37.5},"longitude":{"double":-122.25}}}},)"
       R"("personalizedPlaceType":{"integer":2},"radius":{"double":60.5}}},"version":1})"},
      {"place held as a Place", Archiver::archive(std::shared_ptr<Place>(work)),
       R"({"archiver":"KeltoKeyedArchive","root":{"class":"_TtC8KeltoSdk17PersonalizedPlace",)"
       R"("fields":{"location":{"object":{"class":"_TtC8KeltoSdk8Location",)"
       R"("fields":{"latitude":{"double":37.5},"longitude":{"double":-122.25}}}},)"
       R"("personalizedPlaceType":{"integer":2},"radius":{"double":60.5}}},"version":1})"},
      {"departure list", Archiver::archiveList(departures),
       R"({"archiver":"KeltoKeyedArchive","list":[{"class":"_TtC8KeltoSdk14CustomGeofence",)"
       R"("fields":{"customIdentifier":{"string":"office door"},)"
       R"("location":{"object":{"class":"_TtC8KeltoSdk8Location","fields":{"latitude":{"double":48.5},)"
       R"("longitude":{"double":2.25}}}},"radius":{"double":75.5}}},{"class":"_TtC8KeltoSdk8PoiPlace",)"
       R"("fields":{"id":{"string":"poi-7"},"latitude":{"double":1.25},"longitude":{"double":-3.5},)"
       R"("name":{"string":"Central"},"radius":{"double":40.0},"types":{"integers":[-1,2,16]}}},)"
       R"({"class":"_TtC8KeltoSdk17PersonalizedPlace",)"
       R"("fields":{"location":{"object":{"class":"_TtC8KeltoSdk8Location",)"
       R"("fields":{"latitude":{"double":37.5},"longitude":{"double":-122.25}}}},)"
       R"("personalizedPlaceType":{"integer":2},"radius":{"double":60.5}}}],"version":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text(c.bytes.begin(), c.bytes.end());
    // Compared as strings and not as byte vectors, so a failure prints readable text.
    EXPECT_EQ(text, c.expected);
    // What was stored reads back and is written again unchanged.
    const platform::Bytes stored(c.expected.begin(), c.expected.end());
    // The departure list has a "list" key where the other rows have "root", so it is the row the
    // else branch is for.
    if (auto root = Archiver::unarchive(stored)) {
      EXPECT_EQ(Archiver::archive(root), stored);
    } else {
      auto list = Archiver::unarchiveList(stored);
      // Stops the test before the empty optional is dereferenced; the remaining rows are then not
      // run.
      ASSERT_TRUE(list.has_value());
      // A skipped entry shows up here as a wrong count, which is easier to read than the byte
      // mismatch that follows.
      EXPECT_EQ(list->size(), departures.size());
      EXPECT_EQ(Archiver::archiveList(*list), stored);
    }
  }
}

// A host's subclass archives as the library class it extends; a place of no library class is
// left out rather than stored under a name nothing decodes, so the list around it still reads back.
TEST_F(PlaceArchiveTest, HostClassesArchiveAsTheLibraryClassTheyExtend) {
  auto fence = std::make_shared<CustomGeofence>(48.5, 2.25, 75.5, "office door");
  auto work = std::make_shared<PersonalizedPlace>(37.5, -122.25, 60.5, PersonalizedPlaceType::Work);
  // The host place sits between two library places, so leaving it out must close the gap and keep
  // the other two in order.
  const std::vector<std::shared_ptr<Place>> withHostPlace = {fence, std::make_shared<HostPlace>(), work};
  const std::vector<std::shared_ptr<Place>> libraryPlacesOnly = {fence, work};
  // Expected bytes come from the archiver itself, so these rows prove only that both sides agree.
  // The format is pinned by ArchivesKeepTheirExactBytes.
  const struct {
    const char* name;
    platform::Bytes bytes;
    platform::Bytes expected;
  } cases[] = {
      {"location", Archiver::archive(std::shared_ptr<Location>(std::make_shared<HostLocation>(1.5, 2.5))),
       Archiver::archive(Location(1.5, 2.5))},
      {"geofence",
       Archiver::archive(std::shared_ptr<Place>(std::make_shared<HostGeofence>(48.5, 2.25, 75.5, "office door"))),
       Archiver::archive(*fence)},
      {"host place", Archiver::archive(HostPlace()), platform::Bytes{}},
      {"list", Archiver::archiveList(withHostPlace), Archiver::archiveList(libraryPlacesOnly)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bytes, c.expected);
  }
  // Three places go in and two come out: the list decodes as a whole although one member had no
  // class to be stored under.
  const auto back = Archiver::unarchiveListAs<Place>(Archiver::archiveList(withHostPlace));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), 2u);
}
