#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "foundation/CachedDetails.h"
#include "recipe/ITriggerInternal.h"
#include "kelto/PersonalizedPlace.h"
#include "api/KeltoPersonalizedPlacesRepository.h"

namespace kelto {

// Arriving at or leaving the user's home or work, or (leaving, with a radius) being farther than
// a distance from it. The place is read from the store at every call.
class PersonalizedPlaceTrigger final : public IWellKnownPlacesTriggerInternal,
                                       public std::enable_shared_from_this<PersonalizedPlaceTrigger> {
 public:
  PersonalizedPlaceTrigger(PersonalizedPlaceType personalizedPlaceType, TransitionType transitionType,
                           std::optional<double> radiusMeters = std::nullopt);
  PersonalizedPlaceTrigger(PersonalizedPlaceType personalizedPlaceType, TransitionType transitionType,
                           std::optional<double> radiusMeters,
                           std::shared_ptr<KeltoPersonalizedPlacesRepository> repository);

  std::shared_ptr<ITriggerRunner> createTriggerRunner() const override;
  JsonValue details() const override;
  void setDetails(JsonValue details);
  TransitionType transitionType() const override { return transitionType_; }
  TriggerType type() const override { return TriggerType::Personal; }
  std::vector<std::shared_ptr<Place>> getPlaces() const override;
  // The stored place of this trigger's type: empty until the identification service named it.
  std::vector<std::shared_ptr<PersonalizedPlace>> getPersonalizedPlaces() const;

  PersonalizedPlaceType personalizedPlaceType() const { return personalizedPlaceType_; }
  const std::optional<double>& radiusMeters() const { return radiusMeters_; }

 private:
  const TransitionType transitionType_;
  const PersonalizedPlaceType personalizedPlaceType_;
  const std::optional<double> radiusMeters_;
  const std::shared_ptr<KeltoPersonalizedPlacesRepository> repository_;
  CachedDetails details_;
};

}  // namespace kelto
