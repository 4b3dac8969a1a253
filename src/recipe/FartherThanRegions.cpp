/*
 * Turns places into widened regions for the farther-than conditions. Both sources return a
 * callback that ends in mapPlacesToRegions; one reads the store again when called, the other works
 * on a list captured when it was made.
 */
#include "recipe/FartherThanRegions.h"

#include "places/PersonalizedPlacesRepository.h"

namespace kelto {

std::vector<std::shared_ptr<Region>> mapPlacesToRegions(const std::vector<std::shared_ptr<Place>>& places,
                                                        double radiusMeters) {
  std::vector<std::shared_ptr<Region>> regions;
  regions.reserve(places.size());
  for (const auto& place : places) {
    // Places without a location or a region are skipped, so the result can be shorter than the
    // input and its indexes need not match.
    if (!place || !place->location()) continue;
    auto region = place->getRegion();
    if (region) region = region->addRadius(radiusMeters);
    if (region) regions.push_back(std::move(region));
  }
  return regions;
}

RegionSource personalizedPlaceRegions(PersonalizedPlaceType type, double radiusMeters) {
  return [type, radiusMeters] {
    // The store keeps nothing in memory, so a fresh one sees the latest identification reply.
    const auto stored = PersonalizedPlacesRepository().getPlaces(type);
    return mapPlacesToRegions(std::vector<std::shared_ptr<Place>>(stored.begin(), stored.end()), radiusMeters);
  };
}

RegionSource geofenceRegions(const std::vector<std::shared_ptr<CustomGeofence>>& geofences, double radiusMeters) {
  // Copying the pointers keeps the geofences alive as long as the callback, whatever the caller
  // does with its own list.
  std::vector<std::shared_ptr<Place>> places(geofences.begin(), geofences.end());
  return [places = std::move(places), radiusMeters] { return mapPlacesToRegions(places, radiusMeters); };
}

}  // namespace kelto
