#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "kelto/CustomGeofence.h"
#include "kelto/PersonalizedPlace.h"
#include "kelto/Place.h"
#include "kelto/Region.h"

namespace kelto {

// Where the farther-than conditions read their regions from: each place's own area widened by
// the distance, read again at every call.
using RegionSource = std::function<std::vector<std::shared_ptr<Region>>()>;

// One region per place, same order: the place's circle with the radius added.
std::vector<std::shared_ptr<Region>> mapPlacesToRegions(const std::vector<std::shared_ptr<Place>>& places,
                                                        double radiusMeters);

// The stored home or work at every call: no region until the place is known.
RegionSource personalizedPlaceRegions(PersonalizedPlaceType type, double radiusMeters);
// The given geofences, fixed at this call.
RegionSource geofenceRegions(const std::vector<std::shared_ptr<CustomGeofence>>& geofences, double radiusMeters);

}  // namespace kelto
