#pragma once

#include <cmath>
#include <memory>
#include <string>

#include "ScenarioFixture.h"
#include "kelto/PersonalizedPlace.h"
#include "kelto/RecipeFiredArgs.h"
#include "kelto/TriggerFiredArgs.h"
#include "places/PersonalizedPlacesRepository.h"
#include "support/GraphParts.h"

namespace kelto::scenario {

// Home as the identification service would name it.
inline void storeHome(double latitude, double longitude, double radius) {
  JsonValue reply = JsonValue::object(
      {{"home", JsonValue::object({{"latitude", latitude}, {"longitude", longitude}, {"radius", radius}})}});
  kelto::testing::placesRepository()->updatePersonalizedPlaces(*reply.write().text);
}

// The point due north of the centre nearest to the radius that still lies within it by the
// library's own distance (on the boundary when a double lands exactly on it).
inline PlatformCoordinate lastPointWithin(double latitude, double longitude, double metres) {
  const PlatformCoordinate first = firstPointAtLeast(latitude, longitude, metres);
  if (distanceBetween({latitude, longitude}, first) == metres) return first;
  return {std::nextafter(first.latitude, latitude), longitude};
}

inline PlatformPosition positionOf(PlatformCoordinate coordinate, Date timestamp) {
  PlatformPosition p;
  p.coordinate = coordinate;
  p.timestamp = timestamp;
  p.horizontalAccuracy = 50.0;
  p.verticalAccuracy = 10.0;
  p.altitude = 35.0;
  return p;
}

// The latitude and longitude of every place the delegate was handed, in order.
inline JsonValue placeCoordinates(const std::shared_ptr<RecipeFiredArgs>& args) {
  JsonValue out = JsonValue::array();
  if (!args) return out;
  for (const auto& trigger : args->triggersFired()) {
    for (const auto& place : trigger->places()) {
      out.push(JsonValue::array({place->location()->latitude(), place->location()->longitude()}));
    }
  }
  return out;
}

}  // namespace kelto::scenario
