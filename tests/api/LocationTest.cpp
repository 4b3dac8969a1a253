/*
 * Checks the distance, movement, equality and nearest-member rules of Location, and the
 * CircularRegion that relies on its distances. Expected distances come from
 * platform::surfaceDistance or from Location itself where rounding could otherwise decide a
 * result. Nearest-member search goes through the virtual getDistance, so a subclass can change
 * which member wins.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "kelto/CircularRegion.h"
#include "kelto/Location.h"
#include "platform/Geodesy.h"
#include "kelto/testing/SimWorld.h"

using namespace kelto;

namespace {

class LocationTest : public ::testing::Test {
 protected:
  platform::SimWorld world;
};

// A reading type that overrides distance: getClosestLatLng must go through the virtual call.
class FixedDistanceLocation : public Location {
 public:
  using Location::Location;
  // Anything at latitude 5.0 counts as distance 0 and everything else as 1, which lets a test make
  // a far point the nearest.
  double getDistance(const Location& other) const override { return other.latitude() == 5.0 ? 0.0 : 1.0; }
};

}  // namespace

TEST(Geodesy, HaversineOnTheMeanEarthRadius) {
  // One degree of a meridian is R * pi / 180 on the sphere.
  EXPECT_NEAR(platform::surfaceDistance(0, 0, 1, 0), 6371000.0 * std::numbers::pi / 180.0, 1e-6);
  EXPECT_EQ(platform::surfaceDistance(37.0, -122.0, 37.0, -122.0), 0.0);
  // Swapping the ends changes the order of the arithmetic, so a few units of rounding are allowed
  // here, unlike the exact zero above.
  EXPECT_DOUBLE_EQ(platform::surfaceDistance(10, 20, -30, 40), platform::surfaceDistance(-30, 40, 10, 20));
  // Antipodes: half the circumference, never NaN.
  EXPECT_NEAR(platform::surfaceDistance(0, 0, 0, 180), 6371000.0 * std::numbers::pi, 1e-6);
  // A NaN coordinate comes out as NaN, not as a number that would look like a real distance.
  EXPECT_TRUE(std::isnan(platform::surfaceDistance(std::nan(""), 0, 0, 0)));
}

TEST_F(LocationTest, DistanceAndGetDistanceAgree) {
  auto a = Location::create(52.52, 13.405);
  auto b = Location::create(48.8566, 2.3522);
  EXPECT_EQ(a->distanceFromLocation(*b), platform::surfaceDistance(52.52, 13.405, 48.8566, 2.3522));
  EXPECT_EQ(a->getDistance(*b), a->distanceFromLocation(*b));
  EXPECT_NEAR(a->distanceFromLocation(*b), 877500.0, 2000.0);
}

TEST_F(LocationTest, AddMetersToLatitude) {
  auto start = Location::create(37.0, -122.0);
  auto moved = start->addMetersToLatitude(1000.0);
  // 1000 m on a radius of 6371000 m is about 0.0089932 degrees, added to 37.
  EXPECT_EQ(moved->latitude(), 37.00899321605919);
  EXPECT_EQ(moved->longitude(), -122.0);
  auto same = start->addMetersToLatitude(0.0);
  // Moving by zero still makes a new object; only the values are equal.
  EXPECT_NE(same, start);
  EXPECT_TRUE(same->equals(*start));
  EXPECT_LT(start->addMetersToLatitude(-1000.0)->latitude(), 37.0);
  // Never clamped at the pole.
  EXPECT_GT(Location::create(89.99, 0)->addMetersToLatitude(10000.0)->latitude(), 90.0);
  // Always a plain Location, also from a subclass.
  FixedDistanceLocation sub(1.0, 2.0);
  auto plain = sub.addMetersToLatitude(1.0);
  EXPECT_EQ(dynamic_cast<FixedDistanceLocation*>(plain.get()), nullptr);
}

TEST_F(LocationTest, EqualsIsExact) {
  const double lat = 37.5, lon = -122.25;
  Location a(lat, lon);
  struct Case {
    double lat, lon;
    bool equal;
  };
  // nextafter gives the neighbouring double, the smallest possible change, so any tolerance in
  // equals would fail these rows.
  const std::vector<Case> cases = {
      {lat, lon, true},
      {std::nextafter(lat, 100.0), lon, false},
      {lat, std::nextafter(lon, 0.0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(a.equals(Location(c.lat, c.lon)), c.equal);
  Location nan(std::nan(""), lon);
  // NaN is unequal to itself, so equals must compare the values even when both sides are the same
  // object.
  EXPECT_FALSE(nan.equals(nan));
}

TEST_F(LocationTest, ClosestKeepsTheEarliestOfEquallyNearMembers) {
  auto origin = Location::create(0.0, 0.0);
  auto far = Location::create(1.0, 0.0);
  auto northTie = Location::create(0.0, 0.5);
  auto southTie = Location::create(0.0, -0.5);
  EXPECT_EQ(origin->getClosestLatLng({}), nullptr);
  EXPECT_EQ(origin->getClosestLatLng({far}), far);
  // The two points lie 0.5 degrees of longitude to either side on the equator. Unless their
  // distances are exactly equal, the order checks below would not be testing a tie.
  ASSERT_EQ(origin->distanceFromLocation(*northTie), origin->distanceFromLocation(*southTie));
  EXPECT_EQ(origin->getClosestLatLng({far, northTie, southTie}), northTie);
  EXPECT_EQ(origin->getClosestLatLng({far, southTie, northTie}), southTie);
  // Null members are skipped wherever they stand, and a list of nothing but nulls gives null, as
  // an empty list does.
  EXPECT_EQ(origin->getClosestLatLng({nullptr, far, nullptr}), far);
  EXPECT_EQ(origin->getClosestLatLng({nullptr}), nullptr);
}

TEST_F(LocationTest, ClosestUsesTheReceiversOwnDistance) {
  FixedDistanceLocation receiver(0.0, 0.0);
  // By real distance this point, about 111 m away, would win easily. The receiver's override rates
  // it 1.0 and the other 0.0.
  auto near = Location::create(0.0, 0.001);
  auto chosen = Location::create(5.0, 90.0);
  EXPECT_EQ(receiver.getClosestLatLng({near, chosen}), chosen);
}

TEST_F(LocationTest, DescriptionCarriesTheTwoKeys) {
  auto parsed = JsonValue::parse(Location(1.5, -2.25).description());
  ASSERT_TRUE(parsed.value);
  EXPECT_EQ((*parsed.value)["latitude"].doubleValue(), 1.5);
  EXPECT_EQ((*parsed.value)["longtitude"].doubleValue(), -2.25);
  EXPECT_EQ(parsed.value->size(), 2u);
}

TEST_F(LocationTest, FromPlatformPositionAndCoordinate) {
  PlatformPosition p;
  p.coordinate = {12.25, 45.5};
  Location l(p);
  EXPECT_EQ(l.latitude(), 12.25);
  EXPECT_EQ(l.longitude(), 45.5);
  EXPECT_EQ(l.toCoordinate().latitude, 12.25);
  EXPECT_EQ(l.toCoordinate().longitude, 45.5);
}

TEST(Meters, FromKilometres) {
  EXPECT_EQ(toMeters(1.0), 1000.0);
  EXPECT_EQ(toMeters(0.5), 500.0);
}

TEST_F(LocationTest, CircularRegionBoundaryIsInside) {
  auto centre = Location::create(37.0, -122.0);
  auto point = Location::create(37.001, -122.001);
  // Radii built from the same distance the region measures, so rounding cannot decide the case.
  const double d = centre->distanceFromLocation(*point);
  EXPECT_TRUE(CircularRegion(centre, d).overlaps(*point));
  // The largest double below d already leaves the point outside, so the boundary itself is the
  // last distance that counts as inside.
  EXPECT_FALSE(CircularRegion(centre, std::nextafter(d, 0.0)).overlaps(*point));
  EXPECT_TRUE(CircularRegion(centre, 0.0).overlaps(*centre));
  // Comparisons with NaN are false, so such a region does not contain even its own centre.
  EXPECT_FALSE(CircularRegion(centre, std::numeric_limits<double>::quiet_NaN()).overlaps(*centre));
  EXPECT_FALSE(CircularRegion(nullptr, 100.0).overlaps(*centre));
}

TEST_F(LocationTest, AddRadiusWidensOrShrinksAndSharesTheCentre) {
  auto centre = Location::create(37.0, -122.0);
  CircularRegion region(centre, 100.0);
  // addRadius returns the base Region type, so the cast is needed to read the radius. The original
  // region keeps its 100.
  auto wider = std::dynamic_pointer_cast<CircularRegion>(region.addRadius(500.0));
  ASSERT_NE(wider, nullptr);
  EXPECT_EQ(wider->radius(), 600.0);
  EXPECT_EQ(wider->location(), centre);
  EXPECT_EQ(region.radius(), 100.0);
  // 300 m lies between the old radius of 100 and the new one of 600, so only the wider region
  // contains it.
  auto point = centre->addMetersToLatitude(300.0);
  EXPECT_FALSE(region.overlaps(*point));
  EXPECT_TRUE(wider->overlaps(*point));

  auto negative = std::dynamic_pointer_cast<CircularRegion>(region.addRadius(-200.0));
  ASSERT_NE(negative, nullptr);
  // 100 - 200 is kept as -100 and not raised to zero. The centre is at distance 0, which is more
  // than -100, so nothing is inside.
  EXPECT_EQ(negative->radius(), -100.0);
  EXPECT_FALSE(negative->overlaps(*centre));
}
