#include "places/ObfuscateUtil.h"

#include "foundation/Extensions.h"
#include "foundation/SdkAppContext.h"
#include "places/CachedHome.h"
#include "places/PersonalizedPlacesRepository.h"

namespace kelto {

namespace {

// Three decimals, halves away from zero, so a negative coordinate rounds like its positive twin.
double roundToThreeDecimals(double value) { return Double::roundByNumDecimals(value, 3); }

}  // namespace

double ObfuscateUtil::obfuscateLatitudeBasedOffLocation(double latitude, const Location& location) const {
  return doObfuscation(location) ? obfuscateLatitude(latitude) : latitude;
}

double ObfuscateUtil::obfuscateLongitudeBasedOffLocation(double longitude, const Location& location) const {
  return doObfuscation(location) ? obfuscateLongitude(longitude) : longitude;
}

double ObfuscateUtil::obfuscateLatitude(double latitude) const { return roundToThreeDecimals(latitude); }

double ObfuscateUtil::obfuscateLongitude(double longitude) const { return roundToThreeDecimals(longitude); }

bool ObfuscateUtil::doObfuscationReleaseMode(const Location& location, const KeltoPersonalizedPlacesRepository& repo,
                                             bool isKeltoApp) const {
  if (isKeltoApp) return false;
  const auto homes = repo.getPlaces(PersonalizedPlaceType::Home);
  if (homes.empty() || !homes.front() || !homes.front()->location()) return true;
  // Written as "not greater" so that a distance that is not a number still rounds.
  return !(homes.front()->location()->getDistance(location) > obfuscationDistanceFromHome);
}

ObfuscateUtil::Coordinates ObfuscateUtil::obfuscateCoordinatesBasedOffLocation(double latitude, double longitude,
                                                                               const Location& location) const {
  if (!doObfuscation(location)) return {latitude, longitude};
  return {obfuscateLatitude(latitude), obfuscateLongitude(longitude)};
}

bool ObfuscateUtil::doObfuscation(const Location& location) const {
  if (!home_) return doObfuscationReleaseMode(location, PersonalizedPlacesRepository(), SdkAppContext::isKeltoApp());
  // The same rule as doObfuscationReleaseMode over the home store, with the home kept decoded.
  if (SdkAppContext::isKeltoApp()) return false;
  const auto home = home_->home();
  if (!home || !home->location()) return true;
  return !(home->location()->getDistance(location) > obfuscationDistanceFromHome);
}

}  // namespace kelto
