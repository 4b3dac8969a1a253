#include "recipe/CustomGeofenceTrigger.h"

#include <string>

#include "recipe/MetresText.h"
#include "foundation/CachedDetails.h"
#include "foundation/Tracer.h"
#include "recipe/RunnerFactory.h"

namespace kelto {

namespace {

constexpr const char* kSource = "CustomGeofenceTrigger";

// The runners read every member of the list; a missing one is dropped here, once, with a line.
std::vector<std::shared_ptr<CustomGeofence>> withoutMissing(std::vector<std::shared_ptr<CustomGeofence>> geofences) {
  std::vector<std::shared_ptr<CustomGeofence>> kept;
  kept.reserve(geofences.size());
  for (auto& geofence : geofences) {
    if (geofence && geofence->location()) kept.push_back(std::move(geofence));
  }
  if (kept.size() != geofences.size()) {
    Tracer::logError(kSource, "init",
                     "dropped " + std::to_string(geofences.size() - kept.size()) + " missing geofence(s)");
  }
  return kept;
}

}  // namespace

CustomGeofenceTrigger::CustomGeofenceTrigger(std::vector<std::shared_ptr<CustomGeofence>> customGeofences,
                                             TransitionType transitionType, std::optional<double> radiusMeters)
    : transitionType_(transitionType),
      customGeofences_(withoutMissing(std::move(customGeofences))),
      radiusMeters_(radiusMeters) {}

std::shared_ptr<ITriggerRunner> CustomGeofenceTrigger::createTriggerRunner() const {
  auto self = std::const_pointer_cast<CustomGeofenceTrigger>(weak_from_this().lock());
  if (!self) {
    Tracer::logError(kSource, "createRunner", "the trigger is not held by a shared pointer");
    return nullptr;
  }
  return runnerFactory::createTriggerRunner(self);
}

JsonValue CustomGeofenceTrigger::details() const {
  return details_.get([this] {
    std::string identifiers;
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
    if (radiusMeters_) built.set("radius", metresText(*radiusMeters_));
    return built;
  });
}

void CustomGeofenceTrigger::setDetails(JsonValue details) { details_.set(std::move(details)); }

std::vector<std::shared_ptr<Place>> CustomGeofenceTrigger::getPlaces() const {
  platform::MutexLock lock(&cacheMutex_);
  if (!geofences_) geofences_.emplace(customGeofences_.begin(), customGeofences_.end());
  return *geofences_;
}

}  // namespace kelto
