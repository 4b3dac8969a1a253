#pragma once

#include "kelto/Location.h"
#include "api/KeltoPersonalizedPlacesRepository.h"

namespace kelto {

// Rounds coordinates to three decimals so the user's home does not leave the library at full
// precision. Stateless: the stored home is read afresh at every decision.
class ObfuscateUtil {
 public:
  ObfuscateUtil() = default;

  // The coordinate, rounded when the rule says so for the recorded position, else unchanged.
  double obfuscateLatitudeBasedOffLocation(double latitude, const Location& location) const;
  double obfuscateLongitudeBasedOffLocation(double longitude, const Location& location) const;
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
};

}  // namespace kelto
