/*
 * Writes places and locations to keyed archives and rebuilds them from there. When writing, the
 * object's runtime class selects both the archived class name and the encoder; when reading, the
 * decoder registered under that name takes the fields out again, so the keys on the two sides must
 * agree. Classes derived from Location go through a lookup table shared between threads under a
 * mutex, and have to be registered before one of their objects is archived. Decoders answer null
 * as soon as something required is absent or out of range.
 */
#include "api/PlaceArchives.h"

#include <cstdint>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/Tracer.h"
#include "platform/Sync.h"

namespace kelto {

// Defined here so that every user of Place (constructing any place, or asking an archived object
// for a Place) links this file and with it the registration below.
Place::~Place() = default;

namespace {

using platform::Coder;
using platform::Decoder;

// ---- Encoding ----

struct ArchivedLocationClass {
  std::string className;
  ArchivedLocationEncoder encoder = nullptr;
};

// Library subclasses of Location, keyed by their exact class. Registered at start-up, read from
// whichever thread archives; the entry is copied out before its encoder runs.
class ArchivedLocationClasses {
 public:
  void add(const std::type_info& type, std::string className, ArchivedLocationEncoder encoder) {
    platform::MutexLock lock(&mutex_);
    // Registering the same class again replaces its earlier entry.
    classes_[std::type_index(type)] = ArchivedLocationClass{std::move(className), encoder};
  }
  // Answers a copy because a pointer into the map would be used after the lock is gone, while
  // another add may be overwriting that same entry.
  std::optional<ArchivedLocationClass> find(const std::type_info& type) const {
    platform::MutexLock lock(&mutex_);
    auto it = classes_.find(std::type_index(type));
    if (it == classes_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable platform::Mutex mutex_;
  std::unordered_map<std::type_index, ArchivedLocationClass> classes_ GUARDED_BY(mutex_);
};

// The table is built on first use, so start-up code in other files can register a class whatever
// the order in which files are initialised.
ArchivedLocationClasses& archivedLocationClasses() {
  // Never destroyed: archiving may run on worker threads while the process exits.
  static auto* classes = new ArchivedLocationClasses();
  return *classes;
}

// The match is by exact class. A plain Location answers at once without taking the lock, and a
// class derived from a registered one is not found, so it is archived as a plain Location.
std::optional<ArchivedLocationClass> registeredSubclassOf(const Location& location) {
  if (typeid(location) == typeid(Location)) return std::nullopt;
  return archivedLocationClasses().find(typeid(location));
}

// Each decoder yields no object, logged, when the archive lacks what the class needs; foreign
// or damaged stored data must never become a half-built place.
void logMissing(const char* source, const char* what) {
  Tracer::logError(source, "decoding", std::string("archive lacks ") + what);
}

// ---- Decoding ----

std::shared_ptr<Location> decodeLocation(const Decoder& decoder) {
  const auto coordinate = LocationArchive::decodeCoordinates(decoder);
  // decodeCoordinates has already logged what is absent, so nothing is logged a second time.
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
  // Presence is checked here, not range: a stored radius of 5 still decodes, although
  // CustomGeofence::validateGeofences refuses one below 30.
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
  // All six fields are read before this one test, so a single message covers whichever is absent.
  // An empty 'types' list is present and gives a place with no types.
  if (!latitude || !longitude || !radius || !name || !id || !rawTypes) {
    logMissing("PoiPlace", "one of 'latitude', 'longitude', 'radius', 'name', 'id', 'types'");
    return nullptr;
  }
  std::vector<PoiType> types;
  types.reserve(rawTypes->size());
  for (std::int64_t raw : *rawTypes) {
    // The range is tested on the 64-bit value before it is narrowed. Otherwise 4294967297 would
    // typically become 1 as an int and pass for a type nobody stored.
    const auto type = (raw >= -1 && raw <= 16) ? poiTypeFromRawValue(static_cast<int>(raw)) : std::nullopt;
    // One bad entry refuses the whole place: a list holding 99 gives null, not a place with a
    // shorter list.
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
  // Compared at full width before the cast, as for the types of a PoiPlace: 4294967298 would
  // otherwise typically narrow to 2.
  const auto type =
      (raw && (*raw == 1 || *raw == 2)) ? personalizedPlaceTypeFromRawValue(static_cast<int>(*raw)) : std::nullopt;
  if (!type) {
    logMissing("PersonalizedPlace", "a 'personalizedPlaceType' of 1 or 2");
    return nullptr;
  }
  return std::make_shared<PersonalizedPlace>(std::move(location), *radius, *type);
}

// Location.cpp runs the same registration from a constant of its own; whichever is initialised
// first does the work and the other call has no effect.
const bool kRegisteredAtStartUp = (registerPlaceArchiveClasses(), true);

}  // namespace

void LocationArchive::encodeWithCoder(const Location& location, Coder& coder) {
  coder.encodeDouble("latitude", location.latitude());
  coder.encodeDouble("longitude", location.longitude());
}

std::optional<PlatformCoordinate> LocationArchive::decodeCoordinates(const Decoder& decoder) {
  Tracer::log("Location", "decoding");
  const auto latitude = decoder.decodeDouble("latitude");
  const auto longitude = decoder.decodeDouble("longitude");
  // This asks whether the numbers are there, not what they are: a stored 0.0 is accepted.
  if (!latitude || !longitude) {
    Tracer::logError("Location", "decoding", "archive lacks a numeric 'latitude' or 'longitude'");
    return std::nullopt;
  }
  return PlatformCoordinate{*latitude, *longitude};
}

void CustomGeofenceArchive::encodeWithCoder(const CustomGeofence& geofence, Coder& coder) {
  coder.encodeObject("location", geofence.location());
  coder.encodeDouble("radius", geofence.radius());
  coder.encodeString("customIdentifier", geofence.customIdentifier());
}

void PoiPlaceArchive::encodeWithCoder(const PoiPlace& poi, Coder& coder) {
  // Flat: the coordinates are written directly, with no nested Location.
  coder.encodeDouble("latitude", poi.location()->latitude());
  coder.encodeDouble("longitude", poi.location()->longitude());
  coder.encodeDouble("radius", poi.radius());
  coder.encodeString("name", poi.name());
  coder.encodeString("id", poi.id());
  std::vector<std::int64_t> raw;
  raw.reserve(poi.types().size());
  // List order and duplicates are kept. decodePoiPlace accepts -1 to 16, so a new PoiType outside
  // that range needs the bounds there widened, or places carrying it will not read back.
  for (PoiType type : poi.types()) raw.push_back(rawValue(type));
  coder.encodeIntegerList("types", raw);
}

void PersonalizedPlaceArchive::encodeWithCoder(const PersonalizedPlace& place, Coder& coder) {
  coder.encodeObject("location", place.location());
  coder.encodeDouble("radius", place.radius());
  // The number goes into stored data and decodePersonalizedPlace accepts 1 and 2, so renumbering
  // the types would change or lose places already archived.
  coder.encodeInteger("personalizedPlaceType", rawValue(place.personalizedPlaceType()));
}

void registerArchivedLocationSubclass(const std::type_info& type, std::string className,
                                      ArchivedLocationEncoder encoder) {
  // Location itself is refused because registeredSubclassOf returns before looking it up, and a
  // null encoder because encodeArchivedLocation calls the entry's encoder untested.
  if (!encoder || type == typeid(Location)) return;
  archivedLocationClasses().add(type, std::move(className), encoder);
}

// Uses the same lookup as encodeArchivedLocation, so that the name and the fields stored under it
// belong to the same class.
std::string archivedClassNameOf(const Location& location) {
  if (auto subclass = registeredSubclassOf(location)) return subclass->className;
  return LocationArchive::kArchivedClassName;
}

void encodeArchivedLocation(const Location& location, Coder& coder) {
  if (auto subclass = registeredSubclassOf(location)) {
    subclass->encoder(location, coder);
    return;
  }
  // An unregistered subclass also ends here: its coordinates are written and its own fields are
  // not.
  LocationArchive::encodeWithCoder(location, coder);
}

// Unlike the lookup for locations, these casts also match derived classes, so a class derived from
// PoiPlace is archived as a PoiPlace. Other kinds of place get an empty name.
std::string archivedClassNameOf(const Place& place) {
  if (dynamic_cast<const CustomGeofence*>(&place)) return CustomGeofenceArchive::kArchivedClassName;
  if (dynamic_cast<const PoiPlace*>(&place)) return PoiPlaceArchive::kArchivedClassName;
  if (dynamic_cast<const PersonalizedPlace*>(&place)) return PersonalizedPlaceArchive::kArchivedClassName;
  return {};
}

// Tests the kinds in the same order as archivedClassNameOf and writes nothing for a kind that has
// no name there. A new kind of place needs a branch in both functions and a decoder in
// registerPlaceArchiveClasses.
void encodeArchivedPlace(const Place& place, Coder& coder) {
  if (auto* geofence = dynamic_cast<const CustomGeofence*>(&place)) {
    CustomGeofenceArchive::encodeWithCoder(*geofence, coder);
  } else if (auto* poi = dynamic_cast<const PoiPlace*>(&place)) {
    PoiPlaceArchive::encodeWithCoder(*poi, coder);
  } else if (auto* personal = dynamic_cast<const PersonalizedPlace*>(&place)) {
    PersonalizedPlaceArchive::encodeWithCoder(*personal, coder);
  }
}

void registerPlaceArchiveClasses() {
  static std::once_flag once;
  // Callers arriving during the first run wait for it to finish, so on return the four decoders
  // are registered.
  std::call_once(once, [] {
    platform::Archiver::registerClass<Location>(LocationArchive::kArchivedClassName, decodeLocation);
    platform::Archiver::registerClass<CustomGeofence>(CustomGeofenceArchive::kArchivedClassName, decodeCustomGeofence);
    platform::Archiver::registerClass<PoiPlace>(PoiPlaceArchive::kArchivedClassName, decodePoiPlace);
    platform::Archiver::registerClass<PersonalizedPlace>(PersonalizedPlaceArchive::kArchivedClassName,
                                                         decodePersonalizedPlace);
  });
}

}  // namespace kelto
