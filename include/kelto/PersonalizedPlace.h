#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelto/Export.h"
#include "kelto/Place.h"

namespace kelto {

// Which of the user's two personal places a place is.
enum class PersonalizedPlaceType : int {
  Home = 1,
  Work = 2,
};

inline constexpr int rawValue(PersonalizedPlaceType type) { return static_cast<int>(type); }
inline constexpr std::optional<PersonalizedPlaceType> personalizedPlaceTypeFromRawValue(int raw) {
  if (raw < 1 || raw > 2) return std::nullopt;
  return static_cast<PersonalizedPlaceType>(raw);
}
// "Home" or "Work".
KELTO_API std::string description(PersonalizedPlaceType type);
// Exactly "Home" or "Work" (case-sensitive, untrimmed); nothing for any other text.
KELTO_API std::optional<PersonalizedPlaceType> parsePersonalizedPlaceType(std::string_view text);

// The user's home or work, as the personal-place identification service names it. No value is
// validated.
class KELTO_API PersonalizedPlace : public Place {
 public:
  PersonalizedPlace(double latitude, double longitude, double radius, PersonalizedPlaceType personalizedPlaceType);
  PersonalizedPlace(std::shared_ptr<Location> location, double radius, PersonalizedPlaceType personalizedPlaceType);

  PersonalizedPlaceType personalizedPlaceType() const { return personalizedPlaceType_; }
  // Exactly equal coordinates and radius, and the same type.
  bool equals(const PersonalizedPlace& other) const;

  // The places of that type, in their order (null members dropped).
  static std::vector<std::shared_ptr<PersonalizedPlace>> filterPlaces(
      const std::vector<std::shared_ptr<PersonalizedPlace>>& places, PersonalizedPlaceType type);
  // "Home" for 1, "Work" for 2, "Unknown" for any other number.
  static std::string getDescriptionOfPersonalizedPlaceType(int rawValue);

  const std::shared_ptr<Location>& location() const override { return location_; }
  double radius() const override { return radius_; }
  // {"personalType", "personalRadius", "personalLat", "personalLon"}
  JsonValue details() const override;
  // "Home" or "Work".
  std::string description() const override;
  PlaceType type() const override { return PlaceType::Personal; }
  std::shared_ptr<Region> getRegion() const override;

 private:
  std::shared_ptr<Location> location_;
  double radius_;
  PersonalizedPlaceType personalizedPlaceType_;
};

}  // namespace kelto
