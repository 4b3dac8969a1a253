#pragma once

#include <memory>
#include <vector>

#include "detection/IPlaceDetectionStrategy.h"
#include "detection/PlaceDetectionStrategyResult.h"
#include "detection/VisitLocationPullerArgs.h"
#include "kelto/JsonValue.h"
#include "kelto/PersonalizedPlace.h"

namespace kelto {

namespace platform {
class OperationQueue;
}  // namespace platform

class PersonalizedPlaceTrigger;

// Asks the personal-place detection service whether the readings pulled after an arrival show
// the user at the stored home or work. Stateless: the trigger runner makes one per second check.
class PersonalizedPlaceDetector : public std::enable_shared_from_this<PersonalizedPlaceDetector> {
 public:
  using Completion = IPlaceDetectionStrategy::Completion;

  PersonalizedPlaceDetector() = default;

  // Returns at once. onComplete runs exactly once: before this returns when the body cannot be
  // written, otherwise on the library's queue once the exchange has ended. A detector made with
  // make_shared stays alive until then.
  void detect(const std::shared_ptr<PersonalizedPlaceTrigger>& trigger,
              const std::shared_ptr<VisitLocationPullerArgs>& visitLocationPullerArgs, Completion onComplete);

  static constexpr const char* kLogSource = "PersonalizedPlaceDetector";
  static constexpr const char* kQueueLabel = "brisko:PersonalizedPlaceDetector";

  // Reads the service's reply; any document at all, well formed or not, yields a result.
  static std::shared_ptr<PlaceDetectionStrategyResult> parseJsonResponse(
      const JsonValue& json, const std::vector<std::shared_ptr<PersonalizedPlace>>& placesToLookFor);

 private:
  static platform::OperationQueue& queue();
};

}  // namespace kelto
