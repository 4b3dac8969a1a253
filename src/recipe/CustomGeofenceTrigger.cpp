/*
 * Implements the trigger for crossing the host's own geofences. The constructor filters the list
 * once, and runner creation, description and place lookup then read that fixed list. The
 * description is built inside a callback given to details_, while the places have their own cache
 * under cacheMutex_.
 */
#include "recipe/CustomGeofenceTrigger.h"

#include <string>

#include "recipe/MetresText.h"
#include "foundation/CachedDetails.h"
#include "foundation/Tracer.h"
#include "recipe/RunnerFactory.h"
#include "recipe/WithoutMissing.h"

namespace kelto {

namespace {

constexpr const char* kSource = "CustomGeofenceTrigger";

}  // namespace

CustomGeofenceTrigger::CustomGeofenceTrigger(std::vector<std::shared_ptr<CustomGeofence>> customGeofences,
                                             TransitionType transitionType, std::optional<double> radiusMeters)
    : transitionType_(transitionType),
      // The runners read every member of the list, and its location.
      customGeofences_(withoutMissing(
          std::move(customGeofences), [](const CustomGeofence& geofence) { return geofence.location() != nullptr; },
          kSource, "geofence(s)")),
      radiusMeters_(radiusMeters) {}

std::shared_ptr<ITriggerRunner> CustomGeofenceTrigger::createTriggerRunner() const {
  return runnerFactory::createTriggerRunnerFor(*this, kSource);
}

JsonValue CustomGeofenceTrigger::details() const {
  return details_.get([this] {
    std::string identifiers;
    // Descriptions are joined in list order, so two geofences described as "a" and "b" give "a,b";
    // an empty list gives an empty text and a count of "0".
    for (std::size_t i = 0; i < customGeofences_.size(); ++i) {
      if (i > 0) identifiers += ",";
      identifiers += customGeofences_[i]->description();
    }
    JsonValue built = JsonValue::object({
        {"triggerType", kSource},
        {"transition", description(transitionType_)},
        {"numGeofences", std::to_string(customGeofences_.size())},
        {"geofences", identifiers},
    });
    // The key is absent without a radius; 2000 metres is written as the text "2000.0".
    if (radiusMeters_) built.set("radius", metresText(*radiusMeters_));
    return built;
  });
}

void CustomGeofenceTrigger::setDetails(JsonValue details) { details_.set(std::move(details)); }

std::vector<std::shared_ptr<Place>> CustomGeofenceTrigger::getPlaces() const {
  platform::MutexLock lock(&cacheMutex_);
  // Filled once, on the first call; it cannot go stale because customGeofences_ is const. The copy
  // returned below is made while the lock is still held.
  if (!geofences_) geofences_.emplace(customGeofences_.begin(), customGeofences_.end());
  return *geofences_;
}

}  // namespace kelto
