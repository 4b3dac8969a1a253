#include "recipe/PersonalizedPlaceTrigger.h"

#include "recipe/MetresText.h"
#include "detection/EnterVisitPlaceDataCollector.h"
#include "detection/ExitVisitPlaceDataCollector.h"
#include "engine/FartherThanTriggerRunner.h"
#include "engine/PersonalizedTriggerRunnerEnterExit.h"
#include "foundation/Tracer.h"
#include "places/PersonalizedPlacesRepository.h"

namespace kelto {

namespace {
constexpr const char* kSource = "PersonalizedPlaceTrigger";
}  // namespace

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
  // The runners keep the trigger alive while they read it, so they need the owning pointer.
  auto self = std::const_pointer_cast<PersonalizedPlaceTrigger>(weak_from_this().lock());
  if (!self) {
    Tracer::logError(kSource, "createRunner", "the trigger is not held by a shared pointer");
    return nullptr;
  }
  if (!radiusMeters_ || !(*radiusMeters_ > 0)) {
    std::shared_ptr<IVisitPlaceDataCollector> collector;
    if (transitionType_ == TransitionType::Exit) {
      collector = std::make_shared<ExitVisitPlaceDataCollector>(std::make_shared<EnterVisitPlaceDataCollector>());
    } else {
      collector = std::make_shared<EnterVisitPlaceDataCollector>();
    }
    return std::make_shared<PersonalizedTriggerRunnerEnterExit>(self, collector);
  }
  if (transitionType_ == TransitionType::Exit) {
    return std::make_shared<FartherThanTriggerRunner>(self, *radiusMeters_);
  }
  Tracer::logError(kSource, "createRunner", "Enter cannot be used with a radius.");
  return nullptr;
}

JsonValue PersonalizedPlaceTrigger::details() const {
  {
    platform::MutexLock lock(&detailsMutex_);
    if (details_) return *details_;
  }
  JsonValue built = JsonValue::object({
      {"triggerType", kSource},
      {"transition", description(transitionType_)},
      {"personalizedPlaceType", description(personalizedPlaceType_)},
  });
  if (radiusMeters_) built.set("radius", metresText(*radiusMeters_));
  platform::MutexLock lock(&detailsMutex_);
  // Two first readers may race here; the first one's dictionary is the one kept.
  if (!details_) details_ = std::move(built);
  return *details_;
}

void PersonalizedPlaceTrigger::setDetails(JsonValue details) {
  platform::MutexLock lock(&detailsMutex_);
  details_ = std::move(details);
}

std::vector<std::shared_ptr<Place>> PersonalizedPlaceTrigger::getPlaces() const {
  const auto places = getPersonalizedPlaces();
  return std::vector<std::shared_ptr<Place>>(places.begin(), places.end());
}

std::vector<std::shared_ptr<PersonalizedPlace>> PersonalizedPlaceTrigger::getPersonalizedPlaces() const {
  std::vector<std::shared_ptr<PersonalizedPlace>> places;
  for (auto& place : repository_->getPlaces(personalizedPlaceType_)) {
    if (place) places.push_back(std::move(place));
  }
  return places;
}

}  // namespace kelto
