/*
 * Declares a trigger whose settings are fixed at construction and can therefore be read through
 * the accessors without a lock. The mutable state is limited to two caches, one for the
 * description and one for the places. Objects must be held by a shared pointer before
 * createTriggerRunner() is called, since it locks the weak self reference.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "foundation/CachedDetails.h"
#include "platform/Sync.h"
#include "recipe/ITriggerInternal.h"
#include "kelto/CustomGeofence.h"

namespace kelto {

// Arriving at or leaving one of the host's own geofences, or (leaving, with a radius) being
// farther than a distance from all of them.
class CustomGeofenceTrigger final : public IWellKnownPlacesTriggerInternal,
                                    public std::enable_shared_from_this<CustomGeofenceTrigger> {
 public:
  CustomGeofenceTrigger(std::vector<std::shared_ptr<CustomGeofence>> customGeofences, TransitionType transitionType,
                        std::optional<double> radiusMeters = std::nullopt);

  std::shared_ptr<ITriggerRunner> createTriggerRunner() const override;
  JsonValue details() const override;
  void setDetails(JsonValue details);
  TransitionType transitionType() const override { return transitionType_; }
  TriggerType type() const override { return TriggerType::CustomGeofence; }
  std::vector<std::shared_ptr<Place>> getPlaces() const override;

  const std::vector<std::shared_ptr<CustomGeofence>>& customGeofences() const { return customGeofences_; }
  const std::optional<double>& radiusMeters() const { return radiusMeters_; }

 private:
  const TransitionType transitionType_;
  // Holds the entries left after the constructor dropped null ones and those without a location,
  // so it can be shorter than the list passed in.
  const std::vector<std::shared_ptr<CustomGeofence>> customGeofences_;
  const std::optional<double> radiusMeters_;
  mutable platform::Mutex cacheMutex_;
  // The same geofences as customGeofences_, held as base pointers; absent until getPlaces() first
  // runs.
  mutable std::optional<std::vector<std::shared_ptr<Place>>> geofences_ GUARDED_BY(cacheMutex_);
  CachedDetails details_;
};

}  // namespace kelto
