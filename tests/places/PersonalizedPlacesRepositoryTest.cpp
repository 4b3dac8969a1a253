/*
 * Checks how a service reply with home and work entries turns into stored places, recorded events
 * and logged errors. Each table row seeds the store, passes one reply to updatePersonalizedPlaces,
 * and then compares the events, the home read back and the error lines. A reply that parses gives
 * one event for home and then one for work, even when an entry is absent; one that does not parse
 * gives no event and leaves the store alone. The tests after the table cover the coordinates in
 * events, the storage keys, the work entry and stored values that cannot be read as a place. State
 * is shared through the standard defaults and the process's event recorder, so each test creates
 * its own SimWorld before its repository.
 */
#include <gtest/gtest.h>

#include <optional>

#include "PlacesTestSupport.h"
#include "api/PlaceArchives.h"
#include "events/SdkEventRecorder.h"
#include "foundation/Extensions.h"
#include "support/GraphParts.h"
#include "kelto/CustomGeofence.h"
#include "places/PersonalizedPlacesRepository.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "kelto/testing/SimWorld.h"

using namespace kelto;
using kelto::placestest::countLinesContaining;
using kelto::placestest::personalizedPlaceEvents;

namespace {

// The numbers of a home place, used both to seed the store and to state what should be there
// afterwards.
struct StoredHome {
  double lat, lon, radius;
};

// What one recorded event must look like. The two flags say whether the event has a "new" and an
// "old" entry; the values in them are checked in a test of their own.
struct ExpectedEvent {
  const char* placeType;
  const char* replacementType;
  bool hasNew;
  bool hasOld;
};

// One row of the outcome table: the state before, the reply, and everything that may be observed
// afterwards.
struct UpdateCase {
  const char* name;
  // Without a value the row starts with no stored home.
  std::optional<StoredHome> before;
  // The raw body as the service would send it, so it can also be empty or not JSON at all.
  std::string reply;
  bool isKeltoApp;
  // In the order of recording, home before work. An empty list means that the reply must not
  // produce any event.
  std::vector<ExpectedEvent> events;
  // Stated even where nothing should change, so that a refused reply is shown to keep the old
  // home: {1, 2, 3} before and {1, 2, 3} after.
  std::optional<StoredHome> homeAfter;
  const char* errorLine;  // a line that must be logged exactly once, or nullptr for none
};

// A valid reply shared by several rows. What it leads to depends on what was stored before: a
// first insert, no change or an overwrite.
const char* kHome = R"({"home": {"latitude": 37.5, "longitude": -122.25, "radius": 60}})";

class UpdatePersonalizedPlaces : public ::testing::TestWithParam<UpdateCase> {
 protected:
  // Set before the test body runs, and so before the update whose events the test reads back.
  UpdatePersonalizedPlaces() { SdkEventRecorder::isTesting = true; }
  platform::SimWorld world;
  // Built after world, as members are constructed in the order of their declaration, and destroyed
  // before it.
  PersonalizedPlacesRepository repo{kelto::testing::processEvents()};
};

// GoogleTest finds this function through the namespace of UpdateCase, so it has to stay in the
// same one. A failure then shows the name of the row instead of its raw bytes.
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

// The name becomes part of the test's name, so GoogleTest requires it to be unique among the rows
// and made of letters, digits and underscores only.
std::string caseName(const ::testing::TestParamInfo<UpdateCase>& info) { return info.param.name; }

}  // namespace

TEST_P(UpdatePersonalizedPlaces, OutcomeTable) {
  const UpdateCase& c = GetParam();
  // The home is written straight to the store and not through the repository, so the only update
  // made is the one under test.
  if (c.before) {
    UserDefaultsExtensions::setAndEncodeObject(
        PersonalizedPlace(c.before->lat, c.before->lon, c.before->radius, PersonalizedPlaceType::Home), repo.HomeKey);
  }
  // Set for each row, true or false, because it decides whether events may carry coordinates.
  platform::Platform::instance().setInfoValue("isKeltoApp", c.isKeltoApp);

  repo.updatePersonalizedPlaces(c.reply);

  const auto events = personalizedPlaceEvents();
  // An ASSERT, not an EXPECT: the loop below indexes both lists with the same i, and must not run
  // when their lengths differ.
  ASSERT_EQ(events.size(), c.events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i]["placeType"].stringValue(), c.events[i].placeType);
    EXPECT_EQ(events[i]["replacementType"].stringValue(), c.events[i].replacementType);
    EXPECT_EQ(events[i].contains("new"), c.events[i].hasNew);
    EXPECT_EQ(events[i].contains("old"), c.events[i].hasOld);
    // Fixes the exact number of fields, so nothing extra can slip into an event. An ordinary
    // application's event has the 2 type fields only; the first insert with isKeltoApp set has 3,
    // with "new", and the overwrite has 4, with "new" and "old".
    EXPECT_EQ(events[i].size(), 2u + (c.events[i].hasNew ? 1 : 0) + (c.events[i].hasOld ? 1 : 0));
  }

  // Read back through the repository, so the check covers storing and decoding together.
  const auto home = repo.getPlaces(PersonalizedPlaceType::Home);
  if (c.homeAfter) {
    ASSERT_EQ(home.size(), 1u);
    // Compares the whole place, radius included. The row that changes only the radius from 60.5 to
    // 60 depends on this.
    EXPECT_TRUE(home[0]->equals(
        PersonalizedPlace(c.homeAfter->lat, c.homeAfter->lon, c.homeAfter->radius, PersonalizedPlaceType::Home)));
  } else {
    EXPECT_TRUE(home.empty());
  }
  // No row sends a usable work entry, so a work place here could only come from a home stored
  // under the wrong type.
  EXPECT_TRUE(repo.getPlaces(PersonalizedPlaceType::Work).empty());

  // The text stops at "PersonalizedPlace" because the logged names differ after that point, and
  // this part is common to them. It counts all such errors: one for a row that names a line,
  // otherwise none.
  EXPECT_EQ(countLinesContaining("!!!ERROR!!!: PersonalizedPlace"), c.errorLine ? 1u : 0u);
  if (c.errorLine) {
    // Together with the count above, this shows that the expected line is the only error. A reply
    // that lacks both longitude and radius must report the longitude and stay silent about the
    // radius.
    EXPECT_EQ(countLinesContaining(c.errorLine), 1u);
  }
}

// The rows fall into four groups. Valid places give FirstTimeInsert, NoChange or Overwritten,
// where a different radius alone is already an overwrite. A missing longitude or radius, or a
// value out of range, gives Error, one log line and an untouched store; the limits themselves,
// latitude 90, longitude -180 and radius 0, are accepted. An entry of the wrong kind, such as the
// latitude "37.5" as text, gives Undetermined and no log line, as do the bodies [] and 42. An
// empty body, null and broken JSON count as parse failures: one log line and no events.
INSTANTIATE_TEST_SUITE_P(
    Replies, UpdatePersonalizedPlaces,
    ::testing::Values(
        UpdateCase{"FirstInsert",
                   std::nullopt,
                   kHome,
                   false,
                   {{"Home", "FirstTimeInsert", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{37.5, -122.25, 60},
                   nullptr},
        UpdateCase{"SameAgainIsNoChange",
                   StoredHome{37.5, -122.25, 60},
                   kHome,
                   false,
                   {{"Home", "NoChange", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{37.5, -122.25, 60},
                   nullptr},
        UpdateCase{"RadiusOnlyIsOverwritten",
                   StoredHome{37.5, -122.25, 60.5},
                   kHome,
                   false,
                   {{"Home", "Overwritten", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{37.5, -122.25, 60},
                   nullptr},
        UpdateCase{"MissingLongitude",
                   StoredHome{1, 2, 3},
                   R"({"home": {"latitude": 37.5, "radius": 60}})",
                   false,
                   {{"Home", "Error", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{1, 2, 3},
                   "!!!ERROR!!!: PersonalizedPlaceRespository.No longitude found for home"},
        UpdateCase{"MissingBothLogsLongitudeOnly",
                   std::nullopt,
                   R"({"home": {"latitude": 37.5}})",
                   false,
                   {{"Home", "Error", false, false}, {"Work", "Undetermined", false, false}},
                   std::nullopt,
                   "PersonalizedPlaceRespository.No longitude found for home"},
        UpdateCase{"MissingRadius",
                   StoredHome{1, 2, 3},
                   R"({"home": {"latitude": 37.5, "longitude": 1}})",
                   false,
                   {{"Home", "Error", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{1, 2, 3},
                   "!!!ERROR!!!: PersonalizedPlaceRespository.No radius found for home"},
        UpdateCase{"LatitudeFarOff",
                   StoredHome{1, 2, 3},
                   R"({"home": {"latitude": 1000, "longitude": 1, "radius": 60}})",
                   false,
                   {{"Home", "Error", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{1, 2, 3},
                   "!!!ERROR!!!: PersonalizedPlaceRespository.Impossible place refused for home : latitude must lie"},
        UpdateCase{"LongitudeFarOff",
                   StoredHome{1, 2, 3},
                   R"({"home": {"latitude": 37.5, "longitude": -5000, "radius": 60}})",
                   false,
                   {{"Home", "Error", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{1, 2, 3},
                   "!!!ERROR!!!: PersonalizedPlaceRespository.Impossible place refused for home : latitude must lie"},
        UpdateCase{"LatitudeJustBeyondThePole",
                   StoredHome{1, 2, 3},
                   R"({"home": {"latitude": -90.000001, "longitude": 1, "radius": 60}})",
                   false,
                   {{"Home", "Error", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{1, 2, 3},
                   "!!!ERROR!!!: PersonalizedPlaceRespository.Impossible place refused for home : latitude must lie"},
        UpdateCase{"RadiusNegative",
                   StoredHome{1, 2, 3},
                   R"({"home": {"latitude": 37.5, "longitude": 1, "radius": -5}})",
                   false,
                   {{"Home", "Error", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{1, 2, 3},
                   "!!!ERROR!!!: PersonalizedPlaceRespository.Impossible place refused for home : latitude must lie"},
        // A radius of 0 is a point: stored as given, so a service that answers it never leaves the
        // user without a home.
        UpdateCase{"RadiusZeroIsStored",
                   StoredHome{1, 2, 3},
                   R"({"home": {"latitude": 37.5, "longitude": 1, "radius": 0}})",
                   false,
                   {{"Home", "Overwritten", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{37.5, 1, 0},
                   nullptr},
        UpdateCase{"RadiusZeroIsAFirstHome",
                   std::nullopt,
                   R"({"home": {"latitude": 37.5, "longitude": 1, "radius": 0}})",
                   false,
                   {{"Home", "FirstTimeInsert", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{37.5, 1, 0},
                   nullptr},
        UpdateCase{"RadiusJustBelowZero",
                   StoredHome{1, 2, 3},
                   R"({"home": {"latitude": 37.5, "longitude": 1, "radius": -5e-324}})",
                   false,
                   {{"Home", "Error", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{1, 2, 3},
                   "!!!ERROR!!!: PersonalizedPlaceRespository.Impossible place refused for home : latitude must lie"},
        UpdateCase{"RadiusBeyondTheEarth",
                   StoredHome{1, 2, 3},
                   R"({"home": {"latitude": 37.5, "longitude": 1, "radius": 1e300}})",
                   false,
                   {{"Home", "Error", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{1, 2, 3},
                   "!!!ERROR!!!: PersonalizedPlaceRespository.Impossible place refused for home : latitude must lie"},
        UpdateCase{"AtTheEdgesOfTheEarth",
                   StoredHome{1, 2, 3},
                   R"({"home": {"latitude": 90, "longitude": -180, "radius": 20015086.79602057}})",
                   false,
                   {{"Home", "Overwritten", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{90, -180, 20015086.79602057},
                   nullptr},
        UpdateCase{"TextDigitsAreMissing",
                   StoredHome{1, 2, 3},
                   R"({"home": {"latitude": "37.5", "longitude": -122.25, "radius": 60}})",
                   false,
                   {{"Home", "Undetermined", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{1, 2, 3},
                   nullptr},
        UpdateCase{"EntryNotAnObject",
                   std::nullopt,
                   R"({"home": 5, "work": null})",
                   false,
                   {{"Home", "Undetermined", false, false}, {"Work", "Undetermined", false, false}},
                   std::nullopt,
                   nullptr},
        UpdateCase{"EmptyArrayParses",
                   StoredHome{1, 2, 3},
                   "[]",
                   false,
                   {{"Home", "Undetermined", false, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{1, 2, 3},
                   nullptr},
        UpdateCase{"BareNumberParses",
                   std::nullopt,
                   "42",
                   false,
                   {{"Home", "Undetermined", false, false}, {"Work", "Undetermined", false, false}},
                   std::nullopt,
                   nullptr},
        UpdateCase{"EmptyBody",
                   StoredHome{1, 2, 3},
                   "",
                   false,
                   {},
                   StoredHome{1, 2, 3},
                   "!!!ERROR!!!: PersonalizedPlacesRepository.JsonParsing : error='"},
        UpdateCase{"NullLiteral",
                   StoredHome{1, 2, 3},
                   "null",
                   false,
                   {},
                   StoredHome{1, 2, 3},
                   "!!!ERROR!!!: PersonalizedPlacesRepository.JsonParsing : error='"},
        UpdateCase{"NotJson",
                   std::nullopt,
                   "{home",
                   false,
                   {},
                   std::nullopt,
                   "!!!ERROR!!!: PersonalizedPlacesRepository.JsonParsing : error='"},
        UpdateCase{"MakersAppFirstInsertHasNewOnly",
                   std::nullopt,
                   kHome,
                   true,
                   {{"Home", "FirstTimeInsert", true, false}, {"Work", "Undetermined", false, false}},
                   StoredHome{37.5, -122.25, 60},
                   nullptr},
        UpdateCase{"MakersAppOverwriteHasBoth",
                   StoredHome{1, 2, 3},
                   kHome,
                   true,
                   {{"Home", "Overwritten", true, true}, {"Work", "Undetermined", false, false}},
                   StoredHome{37.5, -122.25, 60},
                   nullptr}),
    caseName);

TEST(PersonalizedPlacesRepository, MakersAppEventsCarryTheCoordinates) {
  SdkEventRecorder::isTesting = true;
  platform::SimWorld world;
  platform::Platform::instance().setInfoValue("isKeltoApp", true);
  PersonalizedPlacesRepository repo{kelto::testing::processEvents()};
  // Coordinates that differ from those in kHome, so "old" and "new" cannot be confused in the
  // checks below.
  UserDefaultsExtensions::setAndEncodeObject(PersonalizedPlace(1.5, 2.5, 3, PersonalizedPlaceType::Home), repo.HomeKey);
  repo.updatePersonalizedPlaces(std::string(kHome));
  const auto events = personalizedPlaceEvents();
  // Home and work each have their event, although the reply mentions only home. The size is
  // asserted because both checks below index the list.
  ASSERT_EQ(events.size(), 2u);
  // Compares the whole object: latitude and longitude only. The radius of 60 from the reply must
  // not appear, nor the stored radius of 3 in "old".
  EXPECT_EQ(events[0]["new"], JsonValue::object({{"lat", 37.5}, {"lon", -122.25}}));
  EXPECT_EQ(events[0]["old"], JsonValue::object({{"lat", 1.5}, {"lon", 2.5}}));
}

TEST(PersonalizedPlacesRepository, KeysAndWorkEntry) {
  SdkEventRecorder::isTesting = true;
  platform::SimWorld world;
  PersonalizedPlacesRepository repo{kelto::testing::processEvents()};
  // The literal keys are pinned because they are where places already stored are found. A changed
  // key would make those places invisible, and the next reply would count as a first insert.
  EXPECT_EQ(repo.HomeKey, "brisko:PersonalizedPlacesRepository:home");
  EXPECT_EQ(repo.WorkKey, "brisko:PersonalizedPlacesRepository:work");
  // Sends the reply as bytes, which goes through the other overload of updatePersonalizedPlaces;
  // the table uses the one for text. The unknown entry "other" must be ignored.
  const std::vector<std::uint8_t> reply = [] {
    std::string s = R"({"work": {"latitude": 1, "longitude": 2, "radius": 3}, "other": true})";
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }();
  repo.updatePersonalizedPlaces(reply);
  // A reply with work alone must not create a home.
  EXPECT_TRUE(repo.getPlaces(PersonalizedPlaceType::Home).empty());
  const auto work = repo.getPlaces(PersonalizedPlaceType::Work);
  ASSERT_EQ(work.size(), 1u);
  EXPECT_TRUE(work[0]->equals(PersonalizedPlace(1, 2, 3, PersonalizedPlaceType::Work)));
  // Stored under the work key, read by a fresh repository.
  EXPECT_EQ(PersonalizedPlacesRepository().getPlaces(PersonalizedPlaceType::Work).size(), 1u);
  const auto events = personalizedPlaceEvents();
  ASSERT_EQ(events.size(), 2u);
  // The home event comes first and is Undetermined, because the reply says nothing about home.
  EXPECT_EQ(events[0]["replacementType"].stringValue(), "Undetermined");
  EXPECT_EQ(events[1]["placeType"].stringValue(), "Work");
  EXPECT_EQ(events[1]["replacementType"].stringValue(), "FirstTimeInsert");
}

// Whatever lies under a key that is not a place counts as none and is replaced by the next reply.
TEST(PersonalizedPlacesRepository, UnreadableStoredValueIsNoPlace) {
  SdkEventRecorder::isTesting = true;
  platform::SimWorld world;
  PersonalizedPlacesRepository repo{kelto::testing::processEvents()};
  auto& defaults = platform::UserDefaults::standard();
  // Three kinds of unusable value follow, each written over the one before: a string where an
  // archive belongs, bytes that are no archive, and an archive of another type.
  defaults.setString(repo.HomeKey, "not an archive");
  EXPECT_TRUE(repo.getPlaces(PersonalizedPlaceType::Home).empty());
  defaults.setData(repo.HomeKey, {1, 2, 3});
  EXPECT_TRUE(repo.getPlaces(PersonalizedPlaceType::Home).empty());
  // This one is a properly encoded object, but a CustomGeofence. Decoding alone is therefore not
  // enough; the type has to be checked as well.
  UserDefaultsExtensions::setAndEncodeObject(CustomGeofence(1, 2, 50, "x"), repo.HomeKey);
  EXPECT_TRUE(repo.getPlaces(PersonalizedPlaceType::Home).empty());
  repo.updatePersonalizedPlaces(std::string(kHome));
  // FirstTimeInsert and not Overwritten: the geofence still under the key does not count as an
  // earlier home.
  EXPECT_EQ(personalizedPlaceEvents().at(0)["replacementType"].stringValue(), "FirstTimeInsert");
  // The reply has replaced the unusable value, so the key now holds a place that can be read.
  EXPECT_EQ(repo.getPlaces(PersonalizedPlaceType::Home).size(), 1u);
}
