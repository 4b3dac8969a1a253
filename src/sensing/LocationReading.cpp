/*
 * Holds one position with its time, accuracies, motion values and a mark for significant changes,
 * and moves it in and out of archives. Readings are built from a platform position or from single
 * values, and decoding uses the latter once every key has been found. Registration ties the class
 * name to decode and the type to encodeWithCoder, and happens as the program loads. The encoded
 * keys and types must stay in step with those decode reads.
 */
#include "sensing/LocationReading.h"

#include "api/PlaceArchives.h"
#include "foundation/Tracer.h"
#include "places/ObfuscateUtil.h"
#include "platform/KeyedArchive.h"
#include "sensing/SensingText.h"

namespace kelto {

namespace {
// A process that only reads archives must find the class registered.
const bool kArchiveClassRegistered = (LocationReading::registerForArchiving(), true);
}  // namespace

LocationReading::LocationReading(double latitude, double longitude, Date eventDate, double horizontalAccuracy,
                                 double verticalAccuracy, double altitude, double course, double speed,
                                 bool significantChange)
    : Location(latitude, longitude),
      eventDate_(eventDate),
      horizontalAccuracy_(horizontalAccuracy),
      verticalAccuracy_(verticalAccuracy),
      altitude_(altitude),
      course_(course),
      speed_(speed),
      significantChange_(significantChange) {}

// The platform position does not say whether it came from significant-change monitoring, so the
// caller supplies that mark.
LocationReading::LocationReading(const PlatformPosition& location, bool significantChange)
    : Location(location),
      eventDate_(location.timestamp),
      horizontalAccuracy_(location.horizontalAccuracy),
      verticalAccuracy_(location.verticalAccuracy),
      altitude_(location.altitude),
      course_(location.course),
      speed_(location.speed),
      significantChange_(significantChange) {}

std::shared_ptr<LocationReading> LocationReading::decode(const platform::Decoder& decoder) {
  Tracer::log("LocationReading", "decoding");
  const auto latitude = decoder.decodeDouble("latitude");
  const auto longitude = decoder.decodeDouble("longitude");
  const auto eventDate = decoder.decodeDate("eventDate");
  const auto horizontalAccuracy = decoder.decodeDouble("horizontalAccuracy");
  const auto verticalAccuracy = decoder.decodeDouble("verticalAccuracy");
  const auto altitude = decoder.decodeDouble("altitude");
  const auto course = decoder.decodeDouble("course");
  const auto speed = decoder.decodeDouble("speed");
  const auto significantChange = decoder.decodeBool("significantChange");
  // Tests whether each value was present, not what it is: a stored speed of 0 or a
  // significantChange of false passes. A single missing key gives null instead of a reading with
  // invented values.
  if (!latitude || !longitude || !eventDate || !horizontalAccuracy || !verticalAccuracy || !altitude || !course ||
      !speed || !significantChange) {
    return nullptr;
  }
  return std::make_shared<LocationReading>(*latitude, *longitude, *eventDate, *horizontalAccuracy, *verticalAccuracy,
                                           *altitude, *course, *speed, *significantChange);
}

void LocationReading::registerForArchiving() {
  // The local static makes the registration run once, even if several threads call in. As it also
  // runs during static initialisation, code added here must not count on globals of other source
  // files being constructed already.
  static const bool registered = [] {
    registerArchivedLocationSubclass(typeid(LocationReading), kArchivedClassName,
                                     [](const Location& location, platform::Coder& coder) {
                                       // The unchecked cast relies on the entry being registered
                                       // for typeid(LocationReading), so it must not be reused for
                                       // another type.
                                       static_cast<const LocationReading&>(location).encodeWithCoder(coder);
                                     });
    platform::Archiver::registerClass<LocationReading>(kArchivedClassName, &LocationReading::decode);
    return true;
  }();
  (void)registered;
}

void LocationReading::encodeWithCoder(platform::Coder& coder) const {
  // The Location part is left to its own archive helper; the fields of this class follow. A field
  // added here needs a matching read in decode, and if decode demands it, archives written before
  // the change will decode to null.
  LocationArchive::encodeWithCoder(*this, coder);
  coder.encodeDate("eventDate", eventDate_);
  coder.encodeDouble("horizontalAccuracy", horizontalAccuracy_);
  coder.encodeDouble("verticalAccuracy", verticalAccuracy_);
  coder.encodeDouble("altitude", altitude_);
  coder.encodeDouble("course", course_);
  coder.encodeDouble("speed", speed_);
  coder.encodeBool("significantChange", significantChange_);
}

std::string LocationReading::description() const {
  // "hACC" is a number and "vACC" a text: readers of the diagnostic lines have always seen them so.
  const auto rounded = ObfuscateUtil().obfuscateCoordinatesBasedOffLocation(latitude(), longitude(), *this);
  return Tracer::toJSON(JsonValue::object({
      {"latitude", decimalText(rounded.latitude)},
      {"longitude", decimalText(rounded.longitude)},
      {"hACC", horizontalAccuracy_},
      {"vACC", decimalText(verticalAccuracy_)},
      {"eventDate", dateText(eventDate_)},
      {"altitude", altitude_},
      {"course", course_},
      {"speed", speed_},
      {"significantChange", significantChange_},
  }));
}

bool LocationReading::equals(const Location& other) const {
  // A plain Location, or another subclass not derived from this one, is unequal even at the same
  // coordinates.
  auto* r = dynamic_cast<const LocationReading*>(&other);
  if (!r) return false;
  // Doubles are compared exactly, without a tolerance: altitudes of 12.0 and 12.0001 make two
  // readings differ. A reading with NaN in one of these fields is not even equal to itself.
  return Location::equals(other) && eventDate_ == r->eventDate_ && horizontalAccuracy_ == r->horizontalAccuracy_ &&
         verticalAccuracy_ == r->verticalAccuracy_ && altitude_ == r->altitude_ && course_ == r->course_ &&
         speed_ == r->speed_ && significantChange_ == r->significantChange_;
}

std::shared_ptr<LocationReading> toLocationReading(const PlatformPosition& location, bool significantChange) {
  return std::make_shared<LocationReading>(location, significantChange);
}

}  // namespace kelto
