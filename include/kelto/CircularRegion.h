#pragma once

#include <memory>

#include "kelto/Export.h"
#include "kelto/Location.h"
#include "kelto/Region.h"

namespace kelto {

// A centre and a radius in metres. Any radius is accepted: a negative one overlaps nothing, not
// even the centre. The centre is shared with whoever built the region.
class KELTO_API CircularRegion : public Region {
 public:
  CircularRegion(std::shared_ptr<Location> location, double radius);

  const std::shared_ptr<Location>& location() const { return location_; }
  double radius() const { return radius_; }

  // Distance from the centre to the point at most the radius. A region without a centre
  // overlaps nothing.
  bool overlaps(const Location& location) const override;
  std::shared_ptr<Region> addRadius(double radius) const override;

 private:
  std::shared_ptr<Location> location_;
  double radius_;
};

}  // namespace kelto
