#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "recipe/FartherThanRegions.h"
#include "recipe/IConditionalElementInternal.h"
#include "recipe/ModelAccess.h"
#include "engine/ActivityCondition.h"
#include "engine/FartherThanTriggerModifier.h"
#include "kelto/UsersActivity.h"
#include "kelto/UsersLocation.h"
#include "places/PersonalizedPlacesRepository.h"
#include "platform/Platform.h"
#include "kelto/testing/SimWorld.h"
#include "support/LogText.h"
#include "support/GraphParts.h"

using namespace kelto;

namespace {
// Also the answer for NaN, infinite and overflowing distances, not just for those under 1 km.
const std::string kTooClose = "Distance must be either nil OR at least 1";
}  // namespace

// Both names build the same condition; each call asks for motion permission once more, a
// second later, over an empty span of history.
TEST(UsersActivity, ArrivedByAndDepartedByBuildTheSameConditionAndAskForPermission) {
  platform::SimWorld world;
  const Date start = world.now();
  KeltoSdkErrorPointer ptr;
  auto arrived = UsersActivity::arrivedBy(ActivityType::Walking, &ptr);
  auto departed = UsersActivity::departedBy(ActivityType::Walking, &ptr);
  ASSERT_NE(arrived, nullptr);
  ASSERT_NE(departed, nullptr);
  EXPECT_EQ(ptr.error(), nullptr);
  const JsonValue expected = JsonValue::object({{"condition", "Activity"}, {"activityType", "Walking"}});
  EXPECT_EQ(arrived->details(), expected);
  EXPECT_EQ(departed->details(), expected);
  EXPECT_NE(std::dynamic_pointer_cast<ActivityCondition>(ModelAccess::internalModifier(*arrived)), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<ActivityCondition>(ModelAccess::makeInternalModifier(*departed)), nullptr);
  // Each call must build a new modifier. Both results live until the comparison ends, so equal
  // addresses could not come from reused memory.
  EXPECT_NE(ModelAccess::makeInternalModifier(*arrived), ModelAccess::makeInternalModifier(*arrived));

  // Running the work that is already due must not start a query. The times checked below are start
  // + 1.0 after a single advance(1.0), so this call must also leave the clock where it was.
  world.runUntilIdle();
  EXPECT_TRUE(world.motion().queries().empty());
  world.advance(1.0);
  const auto queries = world.motion().queries();
  // One query for each factory call; the modifiers made above add none.
  ASSERT_EQ(queries.size(), 2u);
  for (const auto& query : queries) {
    EXPECT_EQ(query.from, start + 1.0);
    EXPECT_EQ(query.to, start + 1.0);
  }
}

// A host may build its conditions before it configures the library: the permission query then
// waits for the platform it configures, a second after that platform's first use.
TEST(UsersActivity, AConditionBuiltBeforeConfiguringAsksForPermissionOnTheConfiguredPlatform) {
  ASSERT_NE(UsersActivity::arrivedBy(ActivityType::Running), nullptr);
  ASSERT_FALSE(platform::Platform::isFixed());
  platform::SimWorld world;
  const Date start = world.now();
  world.runUntilIdle();
  EXPECT_TRUE(world.motion().queries().empty());
  world.advance(1.0);
  const auto queries = world.motion().queries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].from, start + 1.0);
  EXPECT_EQ(queries[0].to, start + 1.0);
}

TEST(UsersLocation, FactoriesRefuseTheDistanceFirstThenTheGeofences) {
  platform::SimWorld world;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::shared_ptr<CustomGeofence>> none;
  const std::vector<std::shared_ptr<CustomGeofence>> one = {std::make_shared<CustomGeofence>(48.0, 11.0, 40.0, "x")};
  const std::vector<std::shared_ptr<CustomGeofence>> small = {std::make_shared<CustomGeofence>(48.0, 11.0, 20.0, "s")};
  using Build = std::function<std::shared_ptr<ConditionalElement>(KeltoSdkErrorPointer*)>;
  struct Case {
    const char* name;
    Build build;
    std::optional<std::string> error;
    double radius = 0;
  };
  const auto home = [](double km) {
    return [km](KeltoSdkErrorPointer* e) {
      return UsersLocation::isFartherThanPersonalizedPlace(PersonalizedPlaceType::Home, km, e);
    };
  };
  const auto fences = [](std::vector<std::shared_ptr<CustomGeofence>> list, double km) {
    return [list, km](KeltoSdkErrorPointer* e) { return UsersLocation::isFartherThanGeofences(list, km, e); };
  };
  const std::vector<Case> cases = {
      {"home 1 km", home(1.0), std::nullopt, 1000.0},
      {"home 0.99 km", home(0.99), kTooClose},
      {"home NaN km", home(nan), kTooClose},
      {"home infinite km", home(inf), kTooClose},
      {"home -inf km", home(-inf), kTooClose},
      {"home 1e308 km: no metres", home(1e308), kTooClose},
      {"fences 1e308 km: no metres", fences(one, 1e308), kTooClose},
      {"no fences 0.5 km: distance first", fences(none, 0.5), kTooClose},
      {"no fences 2 km", fences(none, 2.0), "No custom geofences specified"},
      {"small fence 2 km", fences(small, 2.0), "At least one geofence has too small of a radius (minimum 30m)"},
      {"missing fence 2 km", fences({nullptr}, 2.0), "No custom geofences specified"},
      {"fence off the earth 2 km", fences({std::make_shared<CustomGeofence>(nan, 11.0, 100.0, "x")}, 2.0),
       "At least one geofence has a centre off the earth (latitude -90 to 90, longitude -180 to 180)"},
      {"one fence 2.5 km", fences(one, 2.5), std::nullopt, 2500.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeltoSdkErrorPointer ptr;
    auto condition = c.build(&ptr);
    EXPECT_EQ(c.build(nullptr) == nullptr, condition == nullptr);
    if (c.error) {
      EXPECT_EQ(condition, nullptr);
      ASSERT_NE(ptr.error(), nullptr);
      EXPECT_EQ(ptr.error()->message(), *c.error);
      continue;
    }
    ASSERT_NE(condition, nullptr);
    EXPECT_EQ(ptr.error(), nullptr);
    // A number here, where the place triggers write text.
    EXPECT_TRUE(condition->details()["radius"].isDouble());
    EXPECT_EQ(condition->details()["radius"].asDouble(), c.radius);
    EXPECT_NE(std::dynamic_pointer_cast<FartherThanTriggerModifier>(ModelAccess::internalModifier(*condition)),
              nullptr);
  }
}

// The error holder carries the refusal; a line would be the first use of the library in a host
// that builds its recipes before configuring it.
TEST(UsersLocation, AGeofenceOffTheEarthIsRefusedWithoutALine) {
  platform::SimWorld world;
  KeltoSdkErrorPointer ptr;
  EXPECT_EQ(
      UsersLocation::isFartherThanGeofences({std::make_shared<CustomGeofence>(91.0, 11.0, 100.0, "x")}, 2.0, &ptr),
      nullptr);
  ASSERT_NE(ptr.error(), nullptr);
  EXPECT_EQ(ptr.error()->message(),
            "At least one geofence has a centre off the earth (latitude -90 to 90, longitude -180 to 180)");
  const std::string log = kelto::testing::logText();
  EXPECT_EQ(kelto::testing::countOccurrences(log, "CustomGeofence.validateGeofences"), 0u) << log;
}

TEST(UsersLocation, ADistanceWhoseMetresAreNotFiniteIsRefusedWithoutALine) {
  platform::SimWorld world;
  KeltoSdkErrorPointer ptr;
  EXPECT_EQ(UsersLocation::isFartherThanPersonalizedPlace(PersonalizedPlaceType::Home, 1e308, &ptr), nullptr);
  ASSERT_NE(ptr.error(), nullptr);
  EXPECT_EQ(ptr.error()->message(), kTooClose);
  const std::string log = kelto::testing::logText();
  EXPECT_EQ(kelto::testing::countOccurrences(log, "UsersLocation.isFartherThanPersonalizedPlace"), 0u) << log;
}

TEST(UsersLocation, DetailsDescribeThePlacesAndTheDistance) {
  platform::SimWorld world;
  auto work = UsersLocation::isFartherThanPersonalizedPlace(PersonalizedPlaceType::Work, 2.0);
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->details(), JsonValue::object({{"fartherThanType", "PersonalizedPlace"},
                                                {"personalizedPlaceType", "Work"},
                                                {"condition", "FartherThan"},
                                                {"radius", 2000.0}}));

  auto a = std::make_shared<CustomGeofence>(48.0, 11.0, 40.0, "a");
  auto b = std::make_shared<CustomGeofence>(49.0, 12.0, 50.0, "b");
  auto fences = UsersLocation::isFartherThanGeofences({a, b}, 1.0);
  ASSERT_NE(fences, nullptr);
  // The nested array holds each geofence's own details, in the order the fences were passed.
  EXPECT_EQ(fences->details(), JsonValue::object({{"fartherThanType", "Geofence"},
                                                  {"geofences", JsonValue::array({a->details(), b->details()})},
                                                  {"condition", "FartherThan"},
                                                  {"radius", 1000.0}}));
}

// A home of 150 m and a distance of 2 km: the region reaches 2150 m from the centre, edge
// included.
TEST(FartherThanRegions, EachPlaceIsWidenedByTheDistance) {
  platform::SimWorld world;
  auto home = std::make_shared<PersonalizedPlace>(37.0, -122.0, 150.0, PersonalizedPlaceType::Home);
  auto fence = std::make_shared<CustomGeofence>(10.0, 10.0, 40.0, "f");
  const auto regions = mapPlacesToRegions({home, fence}, 2000.0);
  ASSERT_EQ(regions.size(), 2u);
  struct Case {
    double metresNorth;
    bool inside;
  };
  // The readings stay a metre clear of the edge at 150 + 2000 = 2150 m, so small errors in turning
  // metres into latitude do not decide the result. The negative offset tries the south side.
  for (const auto& c : std::vector<Case>{{0.0, true}, {2149.0, true}, {2151.0, false}, {-2151.0, false}}) {
    SCOPED_TRACE(c.metresNorth);
    const auto reading = home->location()->addMetersToLatitude(c.metresNorth);
    EXPECT_EQ(regions[0]->overlaps(*reading), c.inside);
    // The fence's region reaches only 40 + 2000 = 2040 m around a centre on another continent.
    // This also pins the order: regions[1] belongs to the second place.
    EXPECT_FALSE(regions[1]->overlaps(*reading));
  }
}

TEST(FartherThanRegions, HomeRegionsFollowTheStore) {
  platform::SimWorld world;
  // The result is a function, not a list. The same one returns nothing now and one region after
  // the update below, so it must read the store when it is called.
  auto regions = personalizedPlaceRegions(PersonalizedPlaceType::Home, 2000.0);
  EXPECT_TRUE(regions().empty());
  kelto::testing::placesRepository()->updatePersonalizedPlaces(
      std::string(R"({"home": {"latitude": 37.0, "longitude": -122.0, "radius": 150}})"));
  const auto now = regions();
  ASSERT_EQ(now.size(), 1u);
  const Location centre(37.0, -122.0);
  EXPECT_TRUE(now[0]->overlaps(*centre.addMetersToLatitude(2149.0)));
  EXPECT_FALSE(now[0]->overlaps(*centre.addMetersToLatitude(2151.0)));
  EXPECT_TRUE(personalizedPlaceRegions(PersonalizedPlaceType::Work, 2000.0)().empty());
}

TEST(FartherThanRegions, GeofenceRegionsAreFixedAtTheCall) {
  platform::SimWorld world;
  std::vector<std::shared_ptr<CustomGeofence>> list = {std::make_shared<CustomGeofence>(1.0, 1.0, 100.0, "a")};
  auto regions = geofenceRegions(list, 1000.0);
  // Growing the caller's list afterwards must not reach the function; if it held a reference, the
  // count below would be 2.
  list.push_back(std::make_shared<CustomGeofence>(2.0, 2.0, 100.0, "b"));
  // Asked twice, because a call must not use up the captured geofences.
  EXPECT_EQ(regions().size(), 1u);
  EXPECT_EQ(regions().size(), 1u);
}
