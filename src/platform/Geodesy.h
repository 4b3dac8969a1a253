#pragma once

namespace kelto::platform {

// Mean earth radius in metres on which every distance of the library is measured.
inline constexpr double kEarthRadiusMeters = 6371000.0;

// Great-circle distance in metres between two points given in degrees, by the haversine formula
// on a sphere of kEarthRadiusMeters. Never negative; NaN when a coordinate is NaN.
double surfaceDistance(double latitude1, double longitude1, double latitude2, double longitude2);

// Half the great circle: no two points of the earth lie farther apart, so a circle of a larger
// radius is no place but the whole earth.
inline constexpr double kMaxSurfaceDistanceMeters = 3.14159265358979323846 * kEarthRadiusMeters;

// Whether the point is one on the earth: latitude within -90 to 90 and longitude within -180 to
// 180 degrees, both ends included (NaN is neither).
inline bool isValidCoordinate(double latitude, double longitude) {
  return latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0;
}

// Whether a circle of this radius in metres is a place: not negative (0 is the point itself) and
// no more than half the great circle (NaN is neither).
inline bool isPlaceRadius(double radius) { return radius >= 0.0 && radius <= kMaxSurfaceDistanceMeters; }

}  // namespace kelto::platform
