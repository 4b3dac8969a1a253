#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kelto/Export.h"
#include "kelto/LocationPlatform.h"

namespace kelto {

// A geographic point in degrees. Immutable once built and held by std::shared_ptr; identity is
// pointer identity, and equals() is the only value comparison. No initialiser checks the range
// of its coordinates.
class KELTO_API Location {
 public:
  Location(double latitude, double longitude);
  // A point at the platform position's coordinate.
  explicit Location(const PlatformPosition& position);
  virtual ~Location() = default;

  Location(const Location&) = delete;
  Location& operator=(const Location&) = delete;

  static std::shared_ptr<Location> create(double latitude, double longitude);

  double latitude() const { return latitude_; }
  double longitude() const { return longitude_; }

  // Surface distance in metres between the two points (the platform layer's geodesic).
  virtual double distanceFromLocation(const Location& other) const;
  virtual PlatformCoordinate toCoordinate() const;
  // {"latitude": ..., "longtitude": ...} as JSON text.
  virtual std::string description() const;
  // The same computation as distanceFromLocation.
  virtual double getDistance(const Location& other) const;
  // A new plain Location moved north by the metres (south when negative); never clamped.
  virtual std::shared_ptr<Location> addMetersToLatitude(double meters) const;
  // The nearest member; of equally near members the earliest. Null for an empty list; null
  // members are skipped.
  virtual std::shared_ptr<Location> getClosestLatLng(const std::vector<std::shared_ptr<Location>>& locations) const;
  // Exact equality of both coordinates (a NaN coordinate equals nothing).
  virtual bool equals(const Location& other) const;

 private:
  double latitude_;
  double longitude_;
  // Only addMetersToLatitude reads it; never archived.
  double earthRadius_ = 6371000.0;
};

// Kilometres to metres.
inline double toMeters(double kilometres) { return kilometres * 1000.0; }

}  // namespace kelto
