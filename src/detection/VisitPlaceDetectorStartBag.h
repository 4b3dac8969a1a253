#pragma once

#include <functional>
#include <memory>
#include <string>

#include "detection/IPlaceDetectionStrategy.h"
#include "detection/PlaceTransitionArgs.h"

namespace kelto {

// Declarations are enough here, since the bag only stores shared pointers to these types and never
// calls into them.
class IRunnerContext;
class IStateManager;

// Everything a collector needs at start.
class VisitPlaceDetectorStartBag {
 public:
  using TransitionCallback = std::function<void(const std::shared_ptr<PlaceTransitionArgs>&)>;

  VisitPlaceDetectorStartBag(std::shared_ptr<IRunnerContext> runnerContext, std::string outerLogSource,
                             TransitionCallback transitionOccuredCallback,
                             std::shared_ptr<IPlaceDetectionStrategy> placeDetectionStrategy, double timeToPullLocation,
                             double accuracyOfLocation, std::shared_ptr<IStateManager> stateManager)
      : runnerContext_(std::move(runnerContext)),
        outerLogSource_(std::move(outerLogSource)),
        transitionOccuredCallback_(std::move(transitionOccuredCallback)),
        placeDetectionStrategy_(std::move(placeDetectionStrategy)),
        timeToPullLocation_(timeToPullLocation),
        accuracyOfLocation_(accuracyOfLocation),
        stateManager_(std::move(stateManager)) {}

  // The same bag with another transition callback.
  std::shared_ptr<VisitPlaceDetectorStartBag> cloneWithNewTransitionCallback(TransitionCallback callback) const {
    // The pointers are copied, not what they point to, so both bags share one strategy and one
    // state manager.
    return std::make_shared<VisitPlaceDetectorStartBag>(runnerContext_, outerLogSource_, std::move(callback),
                                                        placeDetectionStrategy_, timeToPullLocation_,
                                                        accuracyOfLocation_, stateManager_);
  }

  const std::shared_ptr<IRunnerContext>& runnerContext() const { return runnerContext_; }
  const std::string& outerLogSource() const { return outerLogSource_; }
  const TransitionCallback& transitionOccuredCallback() const { return transitionOccuredCallback_; }
  const std::shared_ptr<IPlaceDetectionStrategy>& placeDetectionStrategy() const { return placeDetectionStrategy_; }
  double timeToPullLocation() const { return timeToPullLocation_; }
  double accuracyOfLocation() const { return accuracyOfLocation_; }
  const std::shared_ptr<IStateManager>& stateManager() const { return stateManager_; }

 private:
  const std::shared_ptr<IRunnerContext> runnerContext_;
  const std::string outerLogSource_;
  // The bag owns whatever the callback captures; the exit collector therefore captures itself
  // weakly, so that its clone does not keep it alive.
  const TransitionCallback transitionOccuredCallback_;
  const std::shared_ptr<IPlaceDetectionStrategy> placeDetectionStrategy_;
  const double timeToPullLocation_;
  const double accuracyOfLocation_;
  const std::shared_ptr<IStateManager> stateManager_;
};

}  // namespace kelto
