#pragma once

#include <memory>
#include <string>

#include "recipe/CustomGeofenceTrigger.h"
#include "detection/IVisitPlaceDataCollector.h"
#include "engine/VisitTriggerRunner.h"

namespace kelto {

// Fires on arriving at the trigger's geofences, or (through a departure collector) on leaving
// those found at the last arrival. It watches nothing itself: its collector brings the visits and
// the pulled readings, and this runner answers the collector's two checks. The first check sends
// the collector on to pull readings when the visit lies within 1 km of a geofence's centre, or
// within a larger geofence's own radius; the second matches a geofence when at least half the
// readings lie inside it. Make it with std::make_shared; it runs on the library's queue.
class CustomGeofenceTriggerRunnerEnterExit final : public VisitTriggerRunner {
 public:
  static constexpr const char* kClassName = "CustomGeofenceTriggerRunnerEnterExit";
  // A visit nearer than this to a geofence's centre is worth a closer look.
  static constexpr double kFirstCheckKilometres = 1.0;
  // The share of readings that must lie inside a geofence for it to match.
  static constexpr double kPercentOverlapping = 0.5;

  CustomGeofenceTriggerRunnerEnterExit(std::shared_ptr<CustomGeofenceTrigger> trigger,
                                       std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector);

  void visitOccurred(const std::shared_ptr<VisitLocationPullerArgs>& args,
                     Completion visitCheckedAgainstPlaces) override;
  void moreAccurateLocationPulled(const std::shared_ptr<VisitLocationPullerArgs>& args,
                                  Completion locationCheckedAgainstPlaces) override;

  // The second check on its own: the geofences that at least the share of readings lie in.
  static bool isOverlapping(const CustomGeofence& geofence, const VisitLocationPullerArgs& args,
                            double percentOverlapping);

  const std::shared_ptr<CustomGeofenceTrigger>& trigger() const { return trigger_; }

 private:
  JsonValue triggerDetails() const override;

  const std::shared_ptr<CustomGeofenceTrigger> trigger_;
};

}  // namespace kelto
