#pragma once

#include <memory>
#include <string>

#include "kelto/Date.h"
#include "kelto/Location.h"
#include "kelto/LocationPlatform.h"

namespace kelto {

namespace platform {
class Coder;
class Decoder;
}  // namespace platform

// One position fix. Immutable after construction; made on the platform's delegate thread and
// then read, without a lock, by every consumer it reaches.
class LocationReading : public Location {
 public:
  LocationReading(double latitude, double longitude, Date eventDate, double horizontalAccuracy, double verticalAccuracy,
                  double altitude, double course, double speed, bool significantChange);
  // Takes the platform position as it stands, invalid (negative) values included.
  LocationReading(const PlatformPosition& location, bool significantChange);

  static constexpr const char* kArchivedClassName = "_TtC8KeltoSdk15LocationReading";

  // Needs all nine keys; a missing or mistyped one gives null.
  static std::shared_ptr<LocationReading> decode(const platform::Decoder& decoder);
  // Binds the archived class name to decode, and the class to its name and encoder, so that a
  // reading held as a plain Location still archives as a reading. Idempotent.
  static void registerForArchiving();

  Date eventDate() const { return eventDate_; }
  double horizontalAccuracy() const { return horizontalAccuracy_; }
  double verticalAccuracy() const { return verticalAccuracy_; }
  double altitude() const { return altitude_; }
  double course() const { return course_; }
  double speed() const { return speed_; }
  bool significantChange() const { return significantChange_; }

  // All nine fields, under the keys decode reads: the point's own two, then the reading's.
  void encodeWithCoder(platform::Coder& coder) const;

  // Diagnostic JSON text, coordinates rounded near home.
  std::string description() const override;
  // False for anything that is not a reading; otherwise every field exactly equal.
  bool equals(const Location& other) const override;

 private:
  const Date eventDate_;
  const double horizontalAccuracy_;
  const double verticalAccuracy_;
  const double altitude_;
  const double course_;
  const double speed_;
  const bool significantChange_;
};

// The form the sensing managers use to turn a platform position into a reading.
std::shared_ptr<LocationReading> toLocationReading(const PlatformPosition& location, bool significantChange);

}  // namespace kelto
