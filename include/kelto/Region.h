#pragma once

#include <memory>

#include "kelto/Export.h"

namespace kelto {

class Location;

// An area that answers whether a point lies in it.
class KELTO_API Region {
 public:
  virtual ~Region() = default;
  // True when the point lies inside; the boundary counts as inside.
  virtual bool overlaps(const Location& location) const = 0;
  // A new region with the same centre and the radius changed by the metres (either sign).
  virtual std::shared_ptr<Region> addRadius(double radius) const = 0;
};

}  // namespace kelto
