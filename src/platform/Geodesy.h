#pragma once

namespace kelto::platform {

// Mean earth radius in metres on which every distance of the library is measured.
inline constexpr double kEarthRadiusMeters = 6371000.0;

// Great-circle distance in metres between two points given in degrees, by the haversine formula
// on a sphere of kEarthRadiusMeters. Never negative; NaN when a coordinate is NaN.
double surfaceDistance(double latitude1, double longitude1, double latitude2, double longitude2);

}  // namespace kelto::platform
