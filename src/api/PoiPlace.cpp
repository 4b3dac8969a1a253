/*
 * Describes a point of interest by coordinates, radius, name, id and a list of types. The
 * constructors meet in one that creates the location and joins the type names once, so details can
 * reuse the text. Because that location is always created, the other methods dereference it
 * without a check.
 */
#include "kelto/PoiPlace.h"

#include <cmath>

#include "kelto/CircularRegion.h"

namespace kelto {

PoiPlace::PoiPlace(double latitude, double longitude, double radius, std::string name, std::string id,
                   std::vector<PoiType> types)
    : id_(std::move(id)),
      location_(Location::create(latitude, longitude)),
      radius_(radius),
      types_(std::move(types)),
      name_(std::move(name)) {
  // The comma goes before every entry but the first: Bar and Cafe give "Bar,Cafe", and an empty
  // list leaves the text empty.
  for (std::size_t i = 0; i < types_.size(); ++i) {
    if (i > 0) typesDescription_ += ",";
    typesDescription_ += kelto::description(types_[i]);
  }
}

PoiPlace::PoiPlace(double latitude, double longitude, double radius, std::string name, std::string id, PoiType type)
    : PoiPlace(latitude, longitude, radius, std::move(name), std::move(id), std::vector<PoiType>{type}) {}

// Takes over just the two coordinates, so a subclass of Location passed here is kept as a plain
// Location.
PoiPlace::PoiPlace(const Location& location, double radius, std::string name, std::string id,
                   std::vector<PoiType> types)
    : PoiPlace(location.latitude(), location.longitude(), radius, std::move(name), std::move(id), std::move(types)) {}

std::vector<int> PoiPlace::getTypes() const {
  std::vector<int> raw;
  raw.reserve(types_.size());
  for (PoiType type : types_) raw.push_back(rawValue(type));
  return raw;
}

double PoiPlace::distanceFrom(const Location& location) const {
  return std::fabs(location_->distanceFromLocation(location));
}

JsonValue PoiPlace::details() const {
  JsonValue dict = JsonValue::object();
  dict.set("poiId", id_);
  dict.set("poiLat", location_->latitude());
  dict.set("poiLon", location_->longitude());
  dict.set("radius", radius_);
  dict.set("types", typesDescription_);
  return dict;
}

std::string PoiPlace::description() const {
  // Names the first type alone, so the order of the list matters; details carries the full list.
  return types_.empty() ? std::string("Unknown") : kelto::description(types_.front());
}

std::shared_ptr<Region> PoiPlace::getRegion() const { return std::make_shared<CircularRegion>(location_, radius_); }

}  // namespace kelto
