#pragma once

#include <memory>

#include "detection/IPoiPlaceDetector.h"
#include "detection/PlaceDetectionStrategyResult.h"
#include "kelto/JsonValue.h"

namespace kelto {

namespace platform {
class OperationQueue;
}  // namespace platform

// Asks the point-of-interest detection service which place of the trigger's category lies where
// the pulled readings are, and takes the service's first place as it is.
class PoiPlaceOnServerDetector final : public IPoiPlaceDetector {
 public:
  PoiPlaceOnServerDetector() = default;

  // onComplete runs before this returns when the body cannot be written, otherwise on the
  // library's queue once the exchange has ended.
  void calculate(const std::shared_ptr<PoiTrigger>& trigger,
                 const std::shared_ptr<VisitLocationPullerArgs>& visitLocationPullerArgs,
                 Completion onComplete) override;

  static constexpr const char* kLogSource = "PoiPlaceOnServerDetector";
  // The exchange's own lines carry this source.
  static constexpr const char* kExchangeLogSource = "PoiPlaceDetector";
  static constexpr const char* kQueueLabel = "brisko:PoiPlaceDetector";

  // Reads the service's reply; any document at all, well formed or not, yields a result.
  static std::shared_ptr<PlaceDetectionStrategyResult> parseJsonToPoiPlace(const JsonValue& json);

 private:
  static platform::OperationQueue& queue();
};

}  // namespace kelto
