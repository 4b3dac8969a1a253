#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelto/CircularRegion.h"
#include "kelto/CustomGeofence.h"
#include "kelto/PersonalizedPlace.h"
#include "kelto/PoiPlace.h"
#include "kelto/testing/SimWorld.h"

using namespace kelto;

namespace {

using Geofences = std::vector<std::shared_ptr<CustomGeofence>>;

// Steps 0.001 degrees in longitude and numbers the identifiers from g0, so no two fences share a
// position or an identifier.
Geofences geofencesOfRadius(std::size_t count, double radius) {
  Geofences list;
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(std::make_shared<CustomGeofence>(37.0, -122.0 + 0.001 * static_cast<double>(i), radius,
                                                    "g" + std::to_string(i)));
  }
  return list;
}

const char* kMissing = "No custom geofences specified";
const char* kTooMany = "No more than 1000 geofences may be specified";
const char* kTooSmall = "At least one geofence has too small of a radius (minimum 30m)";

}  // namespace

TEST(CustomGeofence, ValidateGeofencesInOrder) {
  platform::SimWorld world;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // One above the limit of 1000. With a 10 m fence put in as well, the list breaks two rules, and
  // only the order of the checks decides which error is reported.
  auto tooMany = geofencesOfRadius(1001, 100.0);
  tooMany[3] = std::make_shared<CustomGeofence>(1.0, 1.0, 10.0, "small");  // the count is tested first
  auto withSmall = geofencesOfRadius(1, 100.0);
  withSmall.push_back(std::make_shared<CustomGeofence>(1.0, 1.0, 29.5, "small"));
  auto withNull = geofencesOfRadius(2, 100.0);
  // Placed between two good fences, so the check has to look past the first member to find it.
  withNull.insert(withNull.begin() + 1, nullptr);
  auto withoutLocation = geofencesOfRadius(1, 100.0);
  withoutLocation.push_back(std::make_shared<CustomGeofence>(nullptr, 100.0, "x"));

  struct Case {
    const char* name;
    Geofences list;
    const char* error;  // nullptr: passes
  };
  // 29.5 is refused and 30 passes, so the minimum itself is allowed. NaN and infinity are not less
  // than 30, so a bare radius < 30 test would let both through; each must be refused as too small.
  const std::vector<Case> cases = {
      {"empty", {}, kMissing},
      {"1001 with a small one", tooMany, kTooMany},
      {"29.5 m", withSmall, kTooSmall},
      {"exactly 1000 of 30 m", geofencesOfRadius(1000, 30.0), nullptr},
      {"NaN radius", geofencesOfRadius(1, nan), kTooSmall},
      {"infinite radius", geofencesOfRadius(1, inf), kTooSmall},
      {"negative radius", geofencesOfRadius(1, -50.0), kTooSmall},
      {"null member", withNull, kMissing},
      {"member without location", withoutLocation, kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs without a holder first: the result must not depend on whether the caller asked for the
    // error.
    EXPECT_EQ(CustomGeofence::validateGeofences(c.list), c.error == nullptr);
    // A new holder for each row, because a passing call leaves an earlier error in place and would
    // fail the null check below.
    KeltoSdkErrorPointer ptr;
    EXPECT_EQ(CustomGeofence::validateGeofences(c.list, &ptr), c.error == nullptr);
    if (c.error) {
      ASSERT_NE(ptr.error(), nullptr);
      EXPECT_EQ(ptr.error()->message(), c.error);
    } else {
      EXPECT_EQ(ptr.error(), nullptr);
    }
  }
}

TEST(CustomGeofence, DetailsDescriptionAndRegion) {
  platform::SimWorld world;
  auto location = Location::create(37.5, -122.25);
  CustomGeofence fence(location, 10.0, "");
  EXPECT_EQ(fence.description(), "");
  EXPECT_EQ(fence.type(), PlaceType::CustomGeofence);
  EXPECT_EQ(fence.location(), location);
  JsonValue expected =
      JsonValue::object({{"customId", ""}, {"customRadius", 10.0}, {"customLat", 37.5}, {"customLon", -122.25}});
  EXPECT_EQ(fence.details(), expected);
  EXPECT_TRUE(fence.details()["customRadius"].isDouble());

  for (double radius : {0.0, 10.0, 1000.0}) {
    CustomGeofence g(location, radius, "g");
    auto region = std::dynamic_pointer_cast<CircularRegion>(g.getRegion());
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->location(), location);
    EXPECT_EQ(region->radius(), radius);
    EXPECT_TRUE(region->overlaps(*g.location()));
  }
}

TEST(PoiPlace, TypesDescriptionAndDetails) {
  platform::SimWorld world;
  PoiPlace bar(1.0, 2.0, 50.0, "Joe's", "id-1", std::vector<PoiType>{PoiType::Bar, PoiType::Cafe});
  EXPECT_EQ(bar.typesDescription(), "Bar,Cafe");
  // The description is the first type alone, while typesDescription joins them all; the name
  // "Joe's" appears in neither.
  EXPECT_EQ(bar.description(), "Bar");
  EXPECT_EQ(bar.getTypes(), (std::vector<int>{2, 5}));
  EXPECT_EQ(bar.type(), PlaceType::Poi);
  JsonValue expected =
      JsonValue::object({{"poiId", "id-1"}, {"poiLat", 1.0}, {"poiLon", 2.0}, {"radius", 50.0}, {"types", "Bar,Cafe"}});
  EXPECT_EQ(bar.details(), expected);

  PoiPlace none(1.0, 2.0, 50.0, "n", "id-2", std::vector<PoiType>{});
  EXPECT_EQ(none.typesDescription(), "");
  // With no first type to show, the description falls back to "Unknown" while the joined text
  // stays empty.
  EXPECT_EQ(none.description(), "Unknown");
  EXPECT_EQ(none.details()["types"].stringValue(), "");

  // Passes one PoiType instead of a list and must give the same text as a list of one.
  PoiPlace single(1.0, 2.0, 50.0, "s", "id-3", PoiType::PoliceDepartment);
  EXPECT_EQ(single.typesDescription(), "PoliceDepartment");
}

TEST(PoiPlace, HoldsItsOwnLocationAndMeasuresPositively) {
  platform::SimWorld world;
  Location given(10.0, 20.0);
  PoiPlace place(given, 30.0, "n", "i", {PoiType::Gym});
  // The place was given a reference to a local object, so it has to hold its own copy to outlive
  // it.
  EXPECT_NE(place.location().get(), &given);
  EXPECT_TRUE(place.location()->equals(given));
  Location other(10.01, 20.0);
  EXPECT_EQ(place.distanceFrom(other), given.distanceFromLocation(other));
  EXPECT_GE(place.distanceFrom(other), 0.0);
  auto region = std::dynamic_pointer_cast<CircularRegion>(place.getRegion());
  ASSERT_NE(region, nullptr);
  // The region shares the place's own pointer and makes no further copy.
  EXPECT_EQ(region->location(), place.location());
  EXPECT_EQ(region->radius(), 30.0);
}

TEST(PlaceEnums, RawValues) {
  // Runs one past both ends of the PoiType numbers, -2 and 17, and over the gap at 0 between -1
  // and 1. The smaller enums are tested over the same range.
  for (int raw = -2; raw <= 17; ++raw) {
    SCOPED_TRACE(raw);
    const bool poi = raw == -1 || (raw >= 1 && raw <= 16);
    EXPECT_EQ(poiTypeFromRawValue(raw).has_value(), poi);
    if (poi) {
      EXPECT_EQ(rawValue(*poiTypeFromRawValue(raw)), raw);
    }
    EXPECT_EQ(placeTypeFromRawValue(raw).has_value(), raw >= 1 && raw <= 3);
    EXPECT_EQ(personalizedPlaceTypeFromRawValue(raw).has_value(), raw == 1 || raw == 2);
  }
  EXPECT_EQ(poiTypeFromRawValue(-1), PoiType::All);
  EXPECT_EQ(description(PoiType::All), "All");
  EXPECT_EQ(description(PoiType::NightClub), "NightClub");
  EXPECT_EQ(description(PoiType::University), "University");
}

TEST(PersonalizedPlace, TypeTexts) {
  EXPECT_EQ(parsePersonalizedPlaceType("Home"), PersonalizedPlaceType::Home);
  EXPECT_EQ(parsePersonalizedPlaceType("Work"), PersonalizedPlaceType::Work);
  for (const char* text : {"home", "Home ", "WORK", ""})
    EXPECT_EQ(parsePersonalizedPlaceType(text), std::nullopt) << text;
  EXPECT_EQ(PersonalizedPlace::getDescriptionOfPersonalizedPlaceType(1), "Home");
  EXPECT_EQ(PersonalizedPlace::getDescriptionOfPersonalizedPlaceType(2), "Work");
  EXPECT_EQ(PersonalizedPlace::getDescriptionOfPersonalizedPlaceType(3), "Unknown");
  EXPECT_EQ(PersonalizedPlace::getDescriptionOfPersonalizedPlaceType(0), "Unknown");
}

TEST(PersonalizedPlace, DetailsEqualsAndFilter) {
  platform::SimWorld world;
  PersonalizedPlace home(37.5, -122.25, 100.0, PersonalizedPlaceType::Home);
  EXPECT_EQ(home.type(), PlaceType::Personal);
  EXPECT_EQ(home.description(), "Home");
  JsonValue expected = JsonValue::object(
      {{"personalType", "Home"}, {"personalRadius", 100.0}, {"personalLat", 37.5}, {"personalLon", -122.25}});
  EXPECT_EQ(home.details(), expected);

  struct Case {
    double lat, radius;
    PersonalizedPlaceType type;
    bool equal;
  };
  // Each unequal row changes a single value: the radius, the latitude by one representable step,
  // or the type. Longitude is the same in every row.
  const std::vector<Case> cases = {
      {37.5, 100.0, PersonalizedPlaceType::Home, true},
      {37.5, 100.5, PersonalizedPlaceType::Home, false},
      {std::nextafter(37.5, 0.0), 100.0, PersonalizedPlaceType::Home, false},
      {37.5, 100.0, PersonalizedPlaceType::Work, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(home.equals(PersonalizedPlace(c.lat, -122.25, c.radius, c.type)), c.equal);
  }

  auto homeA = std::make_shared<PersonalizedPlace>(1, 1, 1, PersonalizedPlaceType::Home);
  auto work = std::make_shared<PersonalizedPlace>(2, 2, 2, PersonalizedPlaceType::Work);
  auto homeB = std::make_shared<PersonalizedPlace>(3, 3, 3, PersonalizedPlaceType::Home);
  using List = std::vector<std::shared_ptr<PersonalizedPlace>>;
  // The result holds the same pointers in their original order, with the null member dropped.
  EXPECT_EQ(PersonalizedPlace::filterPlaces({homeA, work, nullptr, homeB}, PersonalizedPlaceType::Home),
            (List{homeA, homeB}));
  EXPECT_EQ(PersonalizedPlace::filterPlaces({homeA, work, homeB}, PersonalizedPlaceType::Work), (List{work}));

  auto region = std::dynamic_pointer_cast<CircularRegion>(homeA->getRegion());
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->location(), homeA->location());
  EXPECT_EQ(region->radius(), 1.0);
}

// Values are never validated.
TEST(PersonalizedPlace, StoresAnyValue) {
  platform::SimWorld world;
  // Latitude 123 is past the pole and the radius is negative, yet both are stored as given. A
  // region of negative radius contains no point, not even its centre.
  PersonalizedPlace odd(123.0, 500.0, -5.0, PersonalizedPlaceType::Work);
  EXPECT_EQ(odd.location()->latitude(), 123.0);
  EXPECT_EQ(odd.radius(), -5.0);
}
