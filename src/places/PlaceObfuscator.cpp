/*
 * Coarsens the coordinates of home places in a list or one at a time. The list form maps each
 * entry through the single-place form, which decides by runtime type and leaves the arithmetic to
 * the utility held since construction.
 */
#include "places/PlaceObfuscator.h"

#include "kelto/PersonalizedPlace.h"

namespace kelto {

PlaceObfuscator::PlaceObfuscator() : PlaceObfuscator(std::make_shared<ObfuscateUtil>()) {}

PlaceObfuscator::PlaceObfuscator(std::shared_ptr<ObfuscateUtil> obfuscateUtil)
    : obfuscateUtil_(obfuscateUtil ? std::move(obfuscateUtil) : std::make_shared<ObfuscateUtil>()) {}

std::vector<std::shared_ptr<Place>> PlaceObfuscator::obfuscatePlaces(
    const std::vector<std::shared_ptr<Place>>& places) const {
  std::vector<std::shared_ptr<Place>> result;
  result.reserve(places.size());
  for (const auto& place : places) result.push_back(obfuscatePlace(place));
  return result;
}

std::shared_ptr<Place> PlaceObfuscator::obfuscatePlace(const std::shared_ptr<Place>& place) const {
  // Home has no distance rule and no exception for the maker's application here: it never
  // reaches the host at full precision.
  auto personal = std::dynamic_pointer_cast<PersonalizedPlace>(place);
  // The cast gives null both for a null entry and for another kind of Place, so that test must
  // come before the dereferences.
  if (!personal || personal->personalizedPlaceType() != PersonalizedPlaceType::Home || !personal->location()) {
    return place;
  }
  return std::make_shared<PersonalizedPlace>(obfuscateUtil_->obfuscateLatitude(personal->location()->latitude()),
                                             obfuscateUtil_->obfuscateLongitude(personal->location()->longitude()),
                                             personal->radius(), PersonalizedPlaceType::Home);
}

}  // namespace kelto
