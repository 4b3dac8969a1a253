#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "kelto/PersonalizedPlace.h"

namespace kelto {

// The store of the user's home and work.
class KeltoPersonalizedPlacesRepository {
 public:
  virtual ~KeltoPersonalizedPlacesRepository() = default;

  // The stored place of that type as a list of one, or an empty list.
  virtual std::vector<std::shared_ptr<PersonalizedPlace>> getPlaces(PersonalizedPlaceType type) const = 0;
  // Reads the identification reply and updates home, then work. Outcomes are logged and
  // recorded as PersonalizedPlaceIdentified events; nothing is reported to the caller.
  virtual void updatePersonalizedPlaces(std::string_view data) = 0;
  void updatePersonalizedPlaces(const std::vector<std::uint8_t>& data) {
    updatePersonalizedPlaces(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
};

}  // namespace kelto
