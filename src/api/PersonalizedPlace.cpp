/*
 * Models one place that is the user's home or work: a location, a radius and a type. The type's
 * text from the free function description is what parsePersonalizedPlaceType reads back, and it
 * also serves as the place's own description and its entry in details. The two-number constructor
 * hands over to the one taking a shared location, so the fields are set in one place.
 */
#include "kelto/PersonalizedPlace.h"

#include "kelto/CircularRegion.h"

namespace kelto {

std::string description(PersonalizedPlaceType type) { return type == PersonalizedPlaceType::Work ? "Work" : "Home"; }

// The match is exact and case-sensitive: "Home" parses, while "home" or an empty text gives no
// type.
std::optional<PersonalizedPlaceType> parsePersonalizedPlaceType(std::string_view text) {
  if (text == "Home") return PersonalizedPlaceType::Home;
  if (text == "Work") return PersonalizedPlaceType::Work;
  return std::nullopt;
}

PersonalizedPlace::PersonalizedPlace(double latitude, double longitude, double radius,
                                     PersonalizedPlaceType personalizedPlaceType)
    : PersonalizedPlace(Location::create(latitude, longitude), radius, personalizedPlaceType) {}

// A null location is accepted and kept; equals and details each test for it before dereferencing.
PersonalizedPlace::PersonalizedPlace(std::shared_ptr<Location> location, double radius,
                                     PersonalizedPlaceType personalizedPlaceType)
    : location_(std::move(location)), radius_(radius), personalizedPlaceType_(personalizedPlaceType) {}

bool PersonalizedPlace::equals(const PersonalizedPlace& other) const {
  // A place without a location equals nothing, not even itself.
  if (!location_ || !other.location_) return false;
  // Coordinates and radius are compared exactly, with no tolerance, so a radius of 50.0 differs
  // from 50.0001.
  return location_->equals(*other.location_) && radius_ == other.radius_ &&
         personalizedPlaceType_ == other.personalizedPlaceType_;
}

std::vector<std::shared_ptr<PersonalizedPlace>> PersonalizedPlace::filterPlaces(
    const std::vector<std::shared_ptr<PersonalizedPlace>>& places, PersonalizedPlaceType type) {
  std::vector<std::shared_ptr<PersonalizedPlace>> result;
  for (const auto& place : places) {
    // Null entries are skipped, and the matches keep their order and stay shared with the input
    // list.
    if (place && place->personalizedPlaceType() == type) result.push_back(place);
  }
  return result;
}

std::string PersonalizedPlace::getDescriptionOfPersonalizedPlaceType(int rawValue) {
  if (auto type = personalizedPlaceTypeFromRawValue(rawValue)) return kelto::description(*type);
  return "Unknown";
}

JsonValue PersonalizedPlace::details() const {
  JsonValue dict = JsonValue::object();
  dict.set("personalType", kelto::description(personalizedPlaceType_));
  dict.set("personalRadius", radius_);
  // Without a location both coordinate keys are absent, rather than present with a zero.
  if (location_) {
    dict.set("personalLat", location_->latitude());
    dict.set("personalLon", location_->longitude());
  }
  return dict;
}

std::string PersonalizedPlace::description() const { return kelto::description(personalizedPlaceType_); }

std::shared_ptr<Region> PersonalizedPlace::getRegion() const {
  return std::make_shared<CircularRegion>(location_, radius_);
}

}  // namespace kelto
