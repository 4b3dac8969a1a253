#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kelto/Export.h"
#include "kelto/Place.h"
#include "kelto/PoiType.h"

namespace kelto {

// A point of interest as the point-of-interest detection service names it.
class KELTO_API PoiPlace : public Place {
 public:
  PoiPlace(double latitude, double longitude, double radius, std::string name, std::string id,
           std::vector<PoiType> types);
  PoiPlace(double latitude, double longitude, double radius, std::string name, std::string id, PoiType type);
  // Holds a new Location at the given location's coordinates, not the object passed.
  PoiPlace(const Location& location, double radius, std::string name, std::string id, std::vector<PoiType> types);

  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }
  const std::vector<PoiType>& types() const { return types_; }
  // The descriptions of the types joined by "," (no spaces), fixed at construction.
  const std::string& typesDescription() const { return typesDescription_; }
  // The raw values of the types, in order.
  std::vector<int> getTypes() const;
  // Metres from the place's centre; never negative.
  double distanceFrom(const Location& location) const;

  const std::shared_ptr<Location>& location() const override { return location_; }
  double radius() const override { return radius_; }
  // {"poiId", "poiLat", "poiLon", "radius", "types"}
  JsonValue details() const override;
  // The first type's description, or "Unknown" without types.
  std::string description() const override;
  PlaceType type() const override { return PlaceType::Poi; }
  std::shared_ptr<Region> getRegion() const override;

 private:
  std::string id_;
  std::shared_ptr<Location> location_;
  double radius_;
  std::vector<PoiType> types_;
  std::string name_;
  std::string typesDescription_;
};

}  // namespace kelto
