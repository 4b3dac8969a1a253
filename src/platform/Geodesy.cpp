#include "platform/Geodesy.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelto::platform {

// Haversine: accurate for the short distances the library mostly measures (metres to a few
// kilometres), where the spherical law of cosines loses its digits. The intermediate term is
// clamped to [0, 1] so rounding near antipodal points cannot produce a NaN.
double surfaceDistance(double latitude1, double longitude1, double latitude2, double longitude2) {
  constexpr double toRadians = std::numbers::pi / 180.0;
  const double phi1 = latitude1 * toRadians;
  const double phi2 = latitude2 * toRadians;
  const double sinHalfDPhi = std::sin((latitude2 - latitude1) * toRadians / 2.0);
  const double sinHalfDLambda = std::sin((longitude2 - longitude1) * toRadians / 2.0);
  double a = sinHalfDPhi * sinHalfDPhi + std::cos(phi1) * std::cos(phi2) * sinHalfDLambda * sinHalfDLambda;
  if (std::isnan(a)) return a;
  a = std::clamp(a, 0.0, 1.0);
  return 2.0 * kEarthRadiusMeters * std::atan2(std::sqrt(a), std::sqrt(1.0 - a));
}

}  // namespace kelto::platform
