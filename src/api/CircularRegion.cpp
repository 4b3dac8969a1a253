/*
 * Tests a point by its distance from a centre, and derives regions of another radius as new
 * objects around the same centre.
 */
#include "kelto/CircularRegion.h"

namespace kelto {

CircularRegion::CircularRegion(std::shared_ptr<Location> location, double radius)
    : location_(std::move(location)), radius_(radius) {}

bool CircularRegion::overlaps(const Location& location) const {
  // A region without a centre contains no point.
  if (!location_) return false;
  return location_->distanceFromLocation(location) <= radius_;
}

std::shared_ptr<Region> CircularRegion::addRadius(double radius) const {
  return std::make_shared<CircularRegion>(location_, radius_ + radius);
}

}  // namespace kelto
