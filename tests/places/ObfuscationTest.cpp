#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/PlaceArchives.h"
#include "events/SdkEventRecorder.h"
#include "foundation/Extensions.h"
#include "kelto/CustomGeofence.h"
#include "kelto/PoiPlace.h"
#include "places/CachedHome.h"
#include "places/ObfuscateUtil.h"
#include "places/PersonalizedPlacesRepository.h"
#include "places/PlaceObfuscator.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "support/ChildProcess.h"
#include "kelto/testing/SimWorld.h"

using namespace kelto;

namespace {

// A repository that answers from two plain fields and counts how often it is asked, so a test can
// also prove that it was not consulted.
class FakeRepository : public KeltoPersonalizedPlacesRepository {
 public:
  // Gives a list of one place, or an empty list when the field for that type is null.
  std::vector<std::shared_ptr<PersonalizedPlace>> getPlaces(PersonalizedPlaceType type) const override {
    ++reads;
    std::vector<std::shared_ptr<PersonalizedPlace>> out;
    if (type == PersonalizedPlaceType::Home && home) out.push_back(home);
    if (type == PersonalizedPlaceType::Work && work) out.push_back(work);
    return out;
  }
  using KeltoPersonalizedPlacesRepository::updatePersonalizedPlaces;
  void updatePersonalizedPlaces(std::string_view) override {}

  std::shared_ptr<PersonalizedPlace> home;
  std::shared_ptr<PersonalizedPlace> work;
  // Mutable because getPlaces is const and still has to count.
  mutable int reads = 0;
};

class ObfuscationTest : public ::testing::Test {
 protected:
  ObfuscationTest() { SdkEventRecorder::isTesting = true; }
  // Declared before the two utilities, so the simulated world exists when util asks for the
  // standard defaults, and is destroyed after them.
  platform::SimWorld world;
  // The form that keeps the home decoded (the components' one, over the process graph's cache)
  // and the form that reads the store at each decision: both must see the store as it stands.
  ObfuscateUtil util{std::make_shared<CachedHome>(platform::UserDefaults::standard())};
  const ObfuscateUtil storeReading;
  // The pointers refer to members of this same fixture, which is why forms comes after both of
  // them.
  const struct Form {
    const char* name;
    const ObfuscateUtil* util;
  } forms[2] = {{"cached", &util}, {"reading the store", &storeReading}};
};

// The last latitude north of home still within the distance (by the implementation's own
// measure) and the first one beyond it: adjacent doubles, so floating point cannot blur the case.
std::pair<double, double> boundaryLatitudes(const Location& home, double distance) {
  // Bisection that keeps inside within the distance and outside beyond it. The start of 0.1 degree
  // is about 11 km, so the distance must be smaller than that. For 1000 m, the offsets 0.05, 0.025
  // and 0.0125 degrees (about 1390 m) become outside, then 0.00625 (about 695 m) becomes inside,
  // and so on.
  double inside = home.latitude();
  double outside = home.latitude() + 0.1;
  // Ends when no double lies between the two values.
  while (std::nextafter(inside, outside) != outside) {
    const double mid = inside + (outside - inside) / 2.0;
    // A midpoint that rounds to one of the ends would make no progress, so the loop stops instead
    // of running for ever.
    if (mid == inside || mid == outside) break;
    (Location(mid, home.longitude()).getDistance(home) <= distance ? inside : outside) = mid;
  }
  return {inside, outside};
}

}  // namespace

TEST_F(ObfuscationTest, RoundsToThreeDecimalsHalvesAwayFromZero) {
  struct Case {
    double in, out;
  };
  // 0.0625 is exact in binary, so it is a true tie: 62.5 thousandths must become 63, where
  // rounding halves to even would give 62. For -0.0004 the comparison holds for either sign of
  // zero, since -0.0 equals 0.0.
  const std::vector<Case> cases = {
      {37.123456, 37.123},      {37.1236, 37.124}, {0.0625, 0.063}, {-0.0625, -0.063}, {0.1875, 0.188},
      {-122.4194155, -122.419}, {37.123, 37.123},  {12.5, 12.5},    {0.0, 0.0},        {-0.0004, -0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Exact comparison on purpose: the result must be the very double that the three-decimal
    // literal denotes, not merely one near it.
    EXPECT_EQ(util.obfuscateLatitude(c.in), c.out);
    EXPECT_EQ(util.obfuscateLongitude(c.in), c.out);
    // Rounding must be symmetric about zero: 37.1236 gives 37.124, so -37.1236 must give -37.124.
    EXPECT_EQ(util.obfuscateLatitude(-c.in), -c.out);
  }
}

TEST_F(ObfuscationTest, ReleaseModeRule) {
  auto home = std::make_shared<PersonalizedPlace>(37.0, -122.0, 50.0, PersonalizedPlaceType::Home);
  const auto [inside, outside] = boundaryLatitudes(*home->location(), 1000.0);
  // Confirms that the two latitudes really lie on either side of 1000 m, as the boundary rows of
  // the table would prove nothing otherwise.
  ASSERT_LE(Location(inside, -122.0).getDistance(*home->location()), 1000.0);
  ASSERT_GT(Location(outside, -122.0).getDistance(*home->location()), 1000.0);

  struct Case {
    const char* name;
    bool storeHome;
    bool storeFarWork;
    double latitude;
    bool isKeltoApp;
    bool round;
  };
  // A NaN latitude gives a distance that is neither within nor beyond the limit. The table demands
  // rounding then, so a test written as "distance <= 1000" in the rule would fail this row.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double at999 = home->location()->addMetersToLatitude(999.0)->latitude();
  const double at1001 = home->location()->addMetersToLatitude(1001.0)->latitude();
  const std::vector<Case> cases = {
      {"no home", false, false, 10.0, false, true},
      {"no home, work far away", false, true, 10.0, false, true},
      {"999 m", true, false, at999, false, true},
      {"last inside the boundary", true, false, inside, false, true},
      {"first beyond the boundary", true, false, outside, false, false},
      {"1001 m", true, false, at1001, false, false},
      {"far away", true, false, 40.0, false, false},
      {"distance not a number", true, false, nan, false, true},
      {"maker's app near home", true, false, at999, true, false},
      {"maker's app without home", false, false, 10.0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new repository for each row, so the read count starts at 0 and no place carries over.
    FakeRepository repo;
    if (c.storeHome) repo.home = home;
    // Only home counts: a stored work right at the position changes nothing.
    if (c.storeFarWork || c.storeHome) {
      repo.work = std::make_shared<PersonalizedPlace>(c.latitude, -122.0, 50.0, PersonalizedPlaceType::Work);
    }
    EXPECT_EQ(util.doObfuscationReleaseMode(Location(c.latitude, -122.0), repo, c.isKeltoApp), c.round);
    if (c.isKeltoApp) {
      // The application flag has to decide before the store is touched, so not even one read is
      // allowed.
      EXPECT_EQ(repo.reads, 0);
    }
  }
}

TEST_F(ObfuscationTest, BasedOffLocationReadsTheStoreAfreshEachTime) {
  PersonalizedPlacesRepository repo;
  const double lat = 37.0123456, lon = -122.0123456;
  Location position(lat, lon);
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    // Hides the fixture's member of the same name, so the checks below use the form of this pass.
    const ObfuscateUtil& util = *form.util;
    // The previous pass leaves a home near the position and the application flag set. Both are
    // reset, or the second form would start from the wrong state.
    platform::UserDefaults::standard().remove(repo.HomeKey);
    platform::Platform::instance().setInfoValue("isKeltoApp", false);

    // No home: rounded wherever the user is.
    EXPECT_EQ(util.obfuscateLatitudeBasedOffLocation(lat, position), 37.012);
    EXPECT_EQ(util.obfuscateLongitudeBasedOffLocation(lon, position), -122.012);

    // A home far away: unchanged.
    UserDefaultsExtensions::setAndEncodeObject(PersonalizedPlace(40.0, -100.0, 50.0, PersonalizedPlaceType::Home),
                                               repo.HomeKey);
    // More than 1000 km from that home, so the full value comes back, bit for bit.
    EXPECT_EQ(util.obfuscateLatitudeBasedOffLocation(lat, position), lat);
    EXPECT_EQ(util.obfuscateLongitudeBasedOffLocation(lon, position), lon);

    // The home moves next to the position: the very next coordinate is rounded.
    UserDefaultsExtensions::setAndEncodeObject(
        PersonalizedPlace(position.addMetersToLatitude(999.0), 50.0, PersonalizedPlaceType::Home), repo.HomeKey);
    // The distance is now 999 m. A cached home that was not refreshed would still be the far one
    // and would give the unrounded latitude.
    EXPECT_EQ(util.obfuscateLatitudeBasedOffLocation(lat, position), 37.012);

    // The maker's own application: never rounded.
    platform::Platform::instance().setInfoValue("isKeltoApp", true);
    EXPECT_EQ(util.obfuscateLatitudeBasedOffLocation(lat, position), lat);
    EXPECT_EQ(util.obfuscateLongitudeBasedOffLocation(lon, position), lon);
  }
}

TEST_F(ObfuscationTest, PlaceObfuscatorRoundsOnlyHome) {
  // Neither the distance rule nor the maker's application exempts a home place.
  platform::Platform::instance().setInfoValue("isKeltoApp", true);
  auto work = std::make_shared<PersonalizedPlace>(37.1234567, -122.1234567, 80.0, PersonalizedPlaceType::Work);
  // The longitude -122.1236 tells rounding from truncation: rounding gives -122.124, cutting off
  // digits would give -122.123.
  auto home = std::make_shared<PersonalizedPlace>(37.1234567, -122.1236, 60.5, PersonalizedPlaceType::Home);
  auto fence = std::make_shared<CustomGeofence>(37.1234567, -122.1234567, 50.0, "f");
  auto poi = std::make_shared<PoiPlace>(37.1234567, -122.1234567, 50.0, "p", "id", PoiType::Bar);
  PlaceObfuscator obfuscator;
  // The output keeps the order and the length of the input, and a null entry stays null in its
  // place.
  const auto out = obfuscator.obfuscatePlaces({work, home, fence, poi, nullptr});
  ASSERT_EQ(out.size(), 5u);
  // Compares pointers: places other than home are passed on as the same objects, not as copies.
  EXPECT_EQ(out[0], work);
  EXPECT_EQ(out[2], fence);
  EXPECT_EQ(out[3], poi);
  EXPECT_EQ(out[4], nullptr);
  auto rounded = std::dynamic_pointer_cast<PersonalizedPlace>(out[1]);
  ASSERT_NE(rounded, nullptr);
  // The home comes back as a new object, because the caller's own place must keep its exact
  // coordinates. Type and radius are carried over unrounded.
  EXPECT_NE(rounded, home);
  EXPECT_EQ(rounded->personalizedPlaceType(), PersonalizedPlaceType::Home);
  EXPECT_EQ(rounded->radius(), 60.5);
  EXPECT_EQ(rounded->location()->latitude(), 37.123);
  EXPECT_EQ(rounded->location()->longitude(), -122.124);
  // The given place is not modified.
  EXPECT_EQ(home->location()->latitude(), 37.1234567);
  EXPECT_TRUE(obfuscator.obfuscatePlaces({}).empty());
}

namespace {
// Environment variables through which the parent tells the child which data directory to open and
// what to do to the home there.
constexpr const char* kHomeDirVar = "KELTO_HOME_CACHE_DIR";
constexpr const char* kHomeActionVar = "KELTO_HOME_CACHE_ACTION";
}  // namespace

// The decoded home is kept between decisions, so a home written by another process of the
// installation must still be seen by the very next decision here.
TEST_F(ObfuscationTest, AHomeWrittenOrRemovedByAnotherProcessIsSeenAtTheNextDecision) {
  using kelto::testsupport::ChildProcess;
  const double lat = 37.0123456, lon = -122.0123456;
  const Location position(lat, lon);
  // Each step undoes the result of the one before, so a stale home shows at once: far leaves the
  // position exact, near rounds it, far leaves it exact again, and with the home removed it is
  // rounded because none is stored.
  const struct {
    const char* action;
    bool rounded;
  } steps[] = {{"far", false}, {"near", true}, {"far", false}, {"remove", true}};
  // Each pass ends with the home removed, as it began.
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    const ObfuscateUtil& util = *form.util;
    // Decides once before any child has run, so the cached form has already looked at the store
    // and found no home when the first write arrives.
    EXPECT_EQ(util.obfuscateCoordinatesBasedOffLocation(lat, lon, position).latitude, 37.012);
    for (const auto& step : steps) {
      SCOPED_TRACE(step.action);
      auto result = ChildProcess::run("ObfuscationChild.DISABLED_ChildHalfWritesTheHome",
                                      {{kHomeDirVar, world.dataDirectory()}, {kHomeActionVar, step.action}});
      // The step only counts if the child succeeded; otherwise the store might be unchanged and
      // the checks below would mislead.
      ASSERT_TRUE(result.passed()) << result.output;
      const auto both = util.obfuscateCoordinatesBasedOffLocation(lat, lon, position);
      EXPECT_EQ(both.latitude, step.rounded ? 37.012 : lat);
      EXPECT_EQ(both.longitude, step.rounded ? -122.012 : lon);
      // The call for a single coordinate must agree with the call that handles both.
      EXPECT_EQ(util.obfuscateLatitudeBasedOffLocation(lat, position), both.latitude);
    }
  }
}

// The child's half of the test above. The DISABLED_ prefix keeps it out of ordinary runs, and the
// parent starts it by its full name; without the two variables it skips itself.
TEST(ObfuscationChild, DISABLED_ChildHalfWritesTheHome) {
  using kelto::testsupport::ChildProcess;
  const auto dir = ChildProcess::environmentValue(kHomeDirVar);
  const auto action = ChildProcess::environmentValue(kHomeActionVar);
  if (!dir || !action) GTEST_SKIP() << "runs as a child process only";
  platform::SimWorld::Options options;
  // Opens the parent's directory, so the writes below land in the store that the parent reads.
  options.dataDirectory = *dir;
  platform::SimWorld world(options);
  const Location position(37.0123456, -122.0123456);
  if (*action == "remove") {
    // The parent asks for removal only after a home was written, so there must be something to
    // remove.
    ASSERT_TRUE(platform::UserDefaults::standard().remove(PersonalizedPlacesRepository::HomeKey));
  } else if (*action == "far") {
    UserDefaultsExtensions::setAndEncodeObject(PersonalizedPlace(40.0, -100.0, 50.0, PersonalizedPlaceType::Home),
                                               PersonalizedPlacesRepository::HomeKey);
  } else {
    // 500 m from the position, well within the 1000 m at which rounding applies. Any action other
    // than "remove" and "far" ends up here.
    UserDefaultsExtensions::setAndEncodeObject(
        PersonalizedPlace(position.addMetersToLatitude(500.0), 50.0, PersonalizedPlaceType::Home),
        PersonalizedPlacesRepository::HomeKey);
  }
}
