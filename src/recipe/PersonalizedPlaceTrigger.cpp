/*
 * Implements the trigger on the user's home or work. It keeps the place type and a repository
 * rather than the place itself, so place lookups go back to the repository and can start returning
 * a place long after the trigger was built. The description is made from the fixed settings alone
 * and does not depend on whether the place is known yet.
 */
#include "recipe/PersonalizedPlaceTrigger.h"

#include "recipe/MetresText.h"
#include "foundation/CachedDetails.h"
#include "foundation/Tracer.h"
#include "recipe/RunnerFactory.h"
#include "places/PersonalizedPlacesRepository.h"

namespace kelto {

namespace {
constexpr const char* kSource = "PersonalizedPlaceTrigger";
}  // namespace

// Delegates to the constructor below with the library's own store, so the two share one set of
// initialisers.
PersonalizedPlaceTrigger::PersonalizedPlaceTrigger(PersonalizedPlaceType personalizedPlaceType,
                                                   TransitionType transitionType, std::optional<double> radiusMeters)
    : PersonalizedPlaceTrigger(personalizedPlaceType, transitionType, radiusMeters,
                               std::make_shared<PersonalizedPlacesRepository>()) {}

PersonalizedPlaceTrigger::PersonalizedPlaceTrigger(PersonalizedPlaceType personalizedPlaceType,
                                                   TransitionType transitionType, std::optional<double> radiusMeters,
                                                   std::shared_ptr<KeltoPersonalizedPlacesRepository> repository)
    : transitionType_(transitionType),
      personalizedPlaceType_(personalizedPlaceType),
      radiusMeters_(radiusMeters),
      // Without a store there is never a place, which is what an unknown home means anyway.
      repository_(repository ? std::move(repository) : std::make_shared<PersonalizedPlacesRepository>()) {}

std::shared_ptr<ITriggerRunner> PersonalizedPlaceTrigger::createTriggerRunner() const {
  // Yields null, with a log line under kSource, when this trigger is not owned by a shared
  // pointer, for example when it lives on the stack.
  return runnerFactory::createTriggerRunnerFor(*this, kSource);
}

JsonValue PersonalizedPlaceTrigger::details() const {
  return details_.get([this] {
    JsonValue built = JsonValue::object({
        {"triggerType", kSource},
        {"transition", description(transitionType_)},
        {"personalizedPlaceType", description(personalizedPlaceType_)},
    });
    // Written as text, as in the geofence trigger: 1500.5 metres becomes "1500.5". A trigger
    // without a radius has no such key.
    if (radiusMeters_) built.set("radius", metresText(*radiusMeters_));
    return built;
  });
}

void PersonalizedPlaceTrigger::setDetails(JsonValue details) { details_.set(std::move(details)); }

std::vector<std::shared_ptr<Place>> PersonalizedPlaceTrigger::getPlaces() const {
  const auto places = getPersonalizedPlaces();
  // A vector of derived pointers does not convert to a vector of base pointers, so a new one is
  // built element by element; both share ownership of the same places.
  return std::vector<std::shared_ptr<Place>>(places.begin(), places.end());
}

std::vector<std::shared_ptr<PersonalizedPlace>> PersonalizedPlaceTrigger::getPersonalizedPlaces() const {
  std::vector<std::shared_ptr<PersonalizedPlace>> places;
  for (auto& place : repository_->getPlaces(personalizedPlaceType_)) {
    // Null entries are dropped here, so getPlaces() and other callers can use the pointers without
    // checking them.
    if (place) places.push_back(std::move(place));
  }
  return places;
}

}  // namespace kelto
