#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelto/LocationPlatform.h"

namespace kelto {

namespace platform {
class Coder;
class Decoder;
}  // namespace platform

// A geographic point in degrees. Immutable once built and held by std::shared_ptr; identity is
// pointer identity, and equals() is the only value comparison. No initialiser checks the range
// of its coordinates.
class Location {
 public:
  // The name this class is archived under. Stored places depend on it: never change it.
  static constexpr const char* kArchivedClassName = "_TtC8KeltoSdk8Location";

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

  // Keyed archive: "latitude" and "longitude" as doubles. Decoding is registered with the
  // library's archiver under kArchivedClassName; an archive without both numbers gives no object.
  virtual std::string archivedClassName() const { return kArchivedClassName; }
  virtual void encodeWithCoder(platform::Coder& coder) const;

  // The first step of decoding a Location or a subclass: logs the decoding and reads the two
  // coordinates; nothing when either is missing (logged as an error).
  static std::optional<PlatformCoordinate> decodeCoordinates(const platform::Decoder& decoder);

 private:
  double latitude_;
  double longitude_;
  // Only addMetersToLatitude reads it; never archived.
  double earthRadius_ = 6371000.0;
};

// Kilometres to metres.
inline double toMeters(double kilometres) { return kilometres * 1000.0; }

}  // namespace kelto
