#pragma once

// How the public place classes are archived. The public headers carry no archiving: the class
// names, the encoders and the decoders live here, and the keyed archiver reaches them through its
// archive traits. Every place and point is archived under the name and with the encoder of its
// dynamic class, so one held as its base (a reading held as a Location, any place held as a Place)
// still writes its own form.

#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "kelto/CustomGeofence.h"
#include "kelto/Location.h"
#include "kelto/LocationPlatform.h"
#include "kelto/PersonalizedPlace.h"
#include "kelto/Place.h"
#include "kelto/PoiPlace.h"
#include "platform/KeyedArchive.h"

namespace kelto {

// Registers the decoders of Location and of the three place classes with the archiver. Runs once
// however often it is called; every reader of stored places calls it before it decodes, and the
// files that define the classes call it at start-up, so a process that only reads archives still
// finds the classes.
void registerPlaceArchiveClasses();

// The archived class names below are those of archives already stored: never change them. An
// archive that lacks what a class needs gives no object, with the reason in an error line.
struct LocationArchive {
  static constexpr const char* kArchivedClassName = "_TtC8KeltoSdk8Location";
  // "latitude" and "longitude" as doubles.
  static void encodeWithCoder(const Location& location, platform::Coder& coder);
  // The first step of decoding a Location or a subclass: logs the decoding and reads the two
  // coordinates; nothing when either is missing (logged as an error).
  static std::optional<PlatformCoordinate> decodeCoordinates(const platform::Decoder& decoder);
};

struct CustomGeofenceArchive {
  static constexpr const char* kArchivedClassName = "_TtC8KeltoSdk14CustomGeofence";
  // "location" (nested), "radius", "customIdentifier".
  static void encodeWithCoder(const CustomGeofence& geofence, platform::Coder& coder);
};

struct PoiPlaceArchive {
  static constexpr const char* kArchivedClassName = "_TtC8KeltoSdk8PoiPlace";
  // Flat: "latitude", "longitude", "radius", "name", "id" and the raw "types".
  static void encodeWithCoder(const PoiPlace& poi, platform::Coder& coder);
};

struct PersonalizedPlaceArchive {
  static constexpr const char* kArchivedClassName = "_TtC8KeltoSdk17PersonalizedPlace";
  // "location" (nested), "radius", "personalizedPlaceType" as its raw value.
  static void encodeWithCoder(const PersonalizedPlace& place, platform::Coder& coder);
};

// A library subclass of Location that archives under its own class name with its own encoder,
// wherever it is held. Only an object of exactly that class is matched; a class never registered
// (a host's own subclass) archives as the Location it extends. A later registration of the same
// class replaces the earlier one.
using ArchivedLocationEncoder = void (*)(const Location& location, platform::Coder& coder);
void registerArchivedLocationSubclass(const std::type_info& type, std::string className,
                                      ArchivedLocationEncoder encoder);

// The archived form of an object, chosen by its dynamic class.
std::string archivedClassNameOf(const Location& location);
void encodeArchivedLocation(const Location& location, platform::Coder& coder);
// Empty for a place of no library class (one the host implemented itself): such a place is not
// archived at all, rather than stored under a name nothing decodes.
std::string archivedClassNameOf(const Place& place);
void encodeArchivedPlace(const Place& place, platform::Coder& coder);

}  // namespace kelto

namespace kelto::platform {

template <class T>
struct ArchiveTraits<T, std::enable_if_t<std::is_base_of_v<Location, T>>> {
  static std::string archivedClassName(const T& object) { return archivedClassNameOf(object); }
  static void encodeWithCoder(const T& object, Coder& coder) { encodeArchivedLocation(object, coder); }
};

template <class T>
struct ArchiveTraits<T, std::enable_if_t<std::is_base_of_v<Place, T>>> {
  static std::string archivedClassName(const T& object) { return archivedClassNameOf(object); }
  static void encodeWithCoder(const T& object, Coder& coder) { encodeArchivedPlace(object, coder); }
};

}  // namespace kelto::platform
