#pragma once

#include <memory>
#include <utility>

#include "kelto/Location.h"
#include "api/KeltoPersonalizedPlacesRepository.h"

namespace kelto {

class CachedHome;

// Rounds coordinates to three decimals so the user's home does not leave the library at full
// precision. Each decision sees the stored home as it stands.
class ObfuscateUtil {
 public:
  // Each decision reads the home from the store: for the occasional record.
  ObfuscateUtil() = default;
  // Each decision asks the cache, which keeps the home decoded and asks the store only whether
  // it changed: for a record written at every position.
  explicit ObfuscateUtil(std::shared_ptr<CachedHome> home) : home_(std::move(home)) {}

  // The coordinate, rounded when the rule says so for the recorded position, else unchanged.
  double obfuscateLatitudeBasedOffLocation(double latitude, const Location& location) const;
  double obfuscateLongitudeBasedOffLocation(double longitude, const Location& location) const;
  // Both coordinates with one decision, for a caller that records the two together.
  struct Coordinates {
    double latitude;
    double longitude;
  };
  Coordinates obfuscateCoordinatesBasedOffLocation(double latitude, double longitude, const Location& location) const;
  // The coordinate rounded to three decimals (halves away from zero), always.
  double obfuscateLatitude(double latitude) const;
  double obfuscateLongitude(double longitude) const;
  // The rule; true means round. Never in the maker's own application; otherwise when no home is
  // stored or the position is not farther than 1000 m from it.
  bool doObfuscationReleaseMode(const Location& location, const KeltoPersonalizedPlacesRepository& repo,
                                bool isKeltoApp) const;

 private:
  static constexpr double obfuscationDistanceFromHome = 1000.0;
  bool doObfuscation(const Location& location) const;

  std::shared_ptr<CachedHome> home_;
};

}  // namespace kelto
