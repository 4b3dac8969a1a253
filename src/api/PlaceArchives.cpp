#include "api/PlaceArchives.h"

#include <mutex>

#include "foundation/Tracer.h"
#include "kelto/CustomGeofence.h"
#include "kelto/Location.h"
#include "kelto/PersonalizedPlace.h"
#include "kelto/PoiPlace.h"
#include "platform/KeyedArchive.h"

namespace kelto {

// Defined here so that every user of Place (constructing any place, or asking an archived object
// for a Place) links this file and with it the registration below.
Place::~Place() = default;

namespace {

using platform::Decoder;

// Each decoder yields no object, logged, when the archive lacks what the class needs; foreign
// or damaged stored data must never become a half-built place.
void logMissing(const char* source, const char* what) {
  Tracer::logError(source, "decoding", std::string("archive lacks ") + what);
}

std::shared_ptr<Location> decodeLocation(const Decoder& decoder) {
  const auto coordinate = Location::decodeCoordinates(decoder);
  if (!coordinate) return nullptr;
  return Location::create(coordinate->latitude, coordinate->longitude);
}

std::shared_ptr<CustomGeofence> decodeCustomGeofence(const Decoder& decoder) {
  Tracer::log("CustomGeofence", "decoding");
  auto location = decoder.decodeObject<Location>("location");
  if (!location) {
    logMissing("CustomGeofence", "a 'location'");
    return nullptr;
  }
  const auto radius = decoder.decodeDouble("radius");
  if (!radius) {
    logMissing("CustomGeofence", "a numeric 'radius'");
    return nullptr;
  }
  auto customIdentifier = decoder.decodeString("customIdentifier");
  if (!customIdentifier) {
    logMissing("CustomGeofence", "a text 'customIdentifier'");
    return nullptr;
  }
  return std::make_shared<CustomGeofence>(std::move(location), *radius, std::move(*customIdentifier));
}

std::shared_ptr<PoiPlace> decodePoiPlace(const Decoder& decoder) {
  const auto latitude = decoder.decodeDouble("latitude");
  const auto longitude = decoder.decodeDouble("longitude");
  const auto radius = decoder.decodeDouble("radius");
  auto name = decoder.decodeString("name");
  auto id = decoder.decodeString("id");
  const auto rawTypes = decoder.decodeIntegerList("types");
  if (!latitude || !longitude || !radius || !name || !id || !rawTypes) {
    logMissing("PoiPlace", "one of 'latitude', 'longitude', 'radius', 'name', 'id', 'types'");
    return nullptr;
  }
  std::vector<PoiType> types;
  types.reserve(rawTypes->size());
  for (std::int64_t raw : *rawTypes) {
    const auto type = (raw >= -1 && raw <= 16) ? poiTypeFromRawValue(static_cast<int>(raw)) : std::nullopt;
    if (!type) {
      logMissing("PoiPlace", "valid 'types'");
      return nullptr;
    }
    types.push_back(*type);
  }
  return std::make_shared<PoiPlace>(*latitude, *longitude, *radius, std::move(*name), std::move(*id), std::move(types));
}

std::shared_ptr<PersonalizedPlace> decodePersonalizedPlace(const Decoder& decoder) {
  Tracer::log("PersonalizedPlace", "decoding");
  auto location = decoder.decodeObject<Location>("location");
  if (!location) {
    logMissing("PersonalizedPlace", "a 'location'");
    return nullptr;
  }
  const auto radius = decoder.decodeDouble("radius");
  if (!radius) {
    logMissing("PersonalizedPlace", "a numeric 'radius'");
    return nullptr;
  }
  const auto raw = decoder.decodeInteger("personalizedPlaceType");
  const auto type = (raw && (*raw == 1 || *raw == 2)) ? personalizedPlaceTypeFromRawValue(static_cast<int>(*raw))
                                                      : std::nullopt;
  if (!type) {
    logMissing("PersonalizedPlace", "a 'personalizedPlaceType' of 1 or 2");
    return nullptr;
  }
  return std::make_shared<PersonalizedPlace>(std::move(location), *radius, *type);
}

const bool kRegisteredAtStartUp = (registerPlaceArchiveClasses(), true);

}  // namespace

void registerPlaceArchiveClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Archiver::registerClass<Location>(Location::kArchivedClassName, decodeLocation);
    platform::Archiver::registerClass<CustomGeofence>(CustomGeofence::kArchivedClassName, decodeCustomGeofence);
    platform::Archiver::registerClass<PoiPlace>(PoiPlace::kArchivedClassName, decodePoiPlace);
    platform::Archiver::registerClass<PersonalizedPlace>(PersonalizedPlace::kArchivedClassName,
                                                         decodePersonalizedPlace);
  });
}

}  // namespace kelto
