#pragma once

#include <memory>
#include <string>

#include "kelto/JsonValue.h"
#include "api/KeltoPersonalizedPlacesRepository.h"

namespace kelto {

class EventSink;

// The home and work store over the standard user defaults: one archived PersonalizedPlace per
// type. It keeps nothing in memory, so create one whenever you need it; every read goes to the
// store and sees the latest identification reply of any thread of the process.
class PersonalizedPlacesRepository : public KeltoPersonalizedPlacesRepository {
 public:
  // For reading: an update through this one records its PersonalizedPlaceIdentified event
  // nowhere but in an error line (the unbound sink's).
  PersonalizedPlacesRepository();
  // Records each update through the sink.
  explicit PersonalizedPlacesRepository(std::shared_ptr<const EventSink> events);

  // The user-defaults keys; each holds the keyed archive of one PersonalizedPlace.
  static inline const std::string HomeKey = "brisko:PersonalizedPlacesRepository:home";
  static inline const std::string WorkKey = "brisko:PersonalizedPlacesRepository:work";

  std::vector<std::shared_ptr<PersonalizedPlace>> getPlaces(PersonalizedPlaceType type) const override;
  using KeltoPersonalizedPlacesRepository::updatePersonalizedPlaces;
  void updatePersonalizedPlaces(std::string_view data) override;

 private:
  void parsePersonalizedPlaceJson(const JsonValue& json, const std::string& jsonKey, const std::string& userDefaultsKey,
                                  PersonalizedPlaceType personalizedPlaceType);

  std::shared_ptr<const EventSink> events_;
};

}  // namespace kelto
