#include "kelto/Location.h"

#include "foundation/Extensions.h"
#include "foundation/Tracer.h"
#include "kelto/JsonValue.h"
#include "api/PlaceArchives.h"
#include "platform/Geodesy.h"

namespace kelto {

namespace {

// The eleven-decimal literal, not the full double value: latitudes moved by addMetersToLatitude
// depend on it to the last bit.
constexpr double PI = 3.14159265359;
constexpr double RADIANS_TO_DEGREES_CONSTANT = 180.0 / PI;

// A process that only reads stored places must find the classes registered.
const bool kArchiveClassesRegistered = (registerPlaceArchiveClasses(), true);

}  // namespace

Location::Location(double latitude, double longitude) : latitude_(latitude), longitude_(longitude) {}

Location::Location(const PlatformPosition& position)
    : Location(position.coordinate.latitude, position.coordinate.longitude) {}

std::shared_ptr<Location> Location::create(double latitude, double longitude) {
  return std::make_shared<Location>(latitude, longitude);
}

double Location::distanceFromLocation(const Location& other) const {
  return platform::surfaceDistance(latitude_, longitude_, other.latitude_, other.longitude_);
}

PlatformCoordinate Location::toCoordinate() const { return PlatformCoordinate{latitude_, longitude_}; }

std::string Location::description() const {
  JsonValue dict = JsonValue::object();
  dict.set("latitude", latitude_);
  dict.set("longtitude", longitude_);
  return Tracer::toJSON(dict);
}

double Location::getDistance(const Location& other) const { return distanceFromLocation(other); }

std::shared_ptr<Location> Location::addMetersToLatitude(double meters) const {
  return create(latitude_ + (meters / earthRadius_) * RADIANS_TO_DEGREES_CONSTANT, longitude_);
}

std::shared_ptr<Location> Location::getClosestLatLng(const std::vector<std::shared_ptr<Location>>& locations) const {
  // A null member has no distance; it is left out rather than dereferenced.
  const auto present = Array::mapNonNulls(locations, [](const std::shared_ptr<Location>& l) { return l; });
  auto closest = Array::min(present, [this](const std::shared_ptr<Location>& a, const std::shared_ptr<Location>& b) {
    return Double::compareTo(getDistance(*a), getDistance(*b));
  });
  return closest ? *closest : nullptr;
}

bool Location::equals(const Location& other) const {
  return other.latitude_ == latitude_ && other.longitude_ == longitude_;
}

}  // namespace kelto
