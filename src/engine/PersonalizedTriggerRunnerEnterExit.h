#pragma once

#include <memory>
#include <string>

#include "recipe/PersonalizedPlaceTrigger.h"
#include "detection/IVisitPlaceDataCollector.h"
#include "engine/VisitTriggerRunner.h"

namespace kelto {

// Fires on arriving at or leaving home or work. The first check compares the visit with the
// stored place; the second asks the personal-place detection service. Runs on the library's
// queue only.
class PersonalizedTriggerRunnerEnterExit final : public VisitTriggerRunner {
 public:
  PersonalizedTriggerRunnerEnterExit(std::shared_ptr<PersonalizedPlaceTrigger> trigger,
                                     std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector);

  void visitOccurred(const std::shared_ptr<VisitLocationPullerArgs>& args,
                     Completion visitCheckedAgainstPlaces) override;
  void moreAccurateLocationPulled(const std::shared_ptr<VisitLocationPullerArgs>& args,
                                  Completion locationCheckedAgainstPlaces) override;

  static constexpr const char* kLogSource = "PersonalizedTriggerRunnerEnterExit";
  // A visit nearer than this to the stored place's centre is worth pulling readings for.
  static constexpr double kNearPlaceKilometres = 1.0;

 private:
  JsonValue triggerDetails() const override;
  std::shared_ptr<PlaceDetectionStrategyResult> detectPlacesBeforeLocationPulling(
      const std::shared_ptr<VisitLocationPullerArgs>& args) const;

  const std::shared_ptr<PersonalizedPlaceTrigger> trigger_;
};

}  // namespace kelto
