/*
 * Forwards a recipe's requests for components to the shared registry, so what one context obtains
 * or stops is what the others over that registry see. Without a registry the component getters
 * answer null and stopAll() does nothing.
 */
#include "runtime/SdkRunnerContext.h"

#include <utility>

#include "runtime/ProcessGraph.h"
#include "runtime/SdkComponents.h"

namespace kelto {

// The recorder is kept by reference, not owned, so it must outlive this context; the registry and
// hour edges are co-owned.
SdkRunnerContext::SdkRunnerContext(std::string recipeName, std::shared_ptr<SdkComponents> sdkComponents,
                                   const SdkEventRecorder& eventRecorder, std::shared_ptr<HourEdges> hourEdges)
    : recipeName_(std::move(recipeName)),
      sdkComponents_(std::move(sdkComponents)),
      eventRecorder_(eventRecorder),
      hourEdges_(std::move(hourEdges)) {}

SdkRunnerContext::SdkRunnerContext(std::string recipeName, const ProcessGraph& graph)
    : SdkRunnerContext(std::move(recipeName), graph.components(), graph.eventRecorder(), graph.hourEdges()) {}

std::shared_ptr<ILocationManager> SdkRunnerContext::locationManager() const {
  return sdkComponents_ ? sdkComponents_->locationManager() : nullptr;
}

std::shared_ptr<ISignificantLocationManager> SdkRunnerContext::significantLocationManager() const {
  return sdkComponents_ ? sdkComponents_->significantLocationManager() : nullptr;
}

std::shared_ptr<IVisitDetector> SdkRunnerContext::visitDetector() const {
  return sdkComponents_ ? sdkComponents_->visitDetector() : nullptr;
}

// With a null scheduler, WakeLock::runWithExtendedTime releases its lock as soon as the block
// returns, whatever the interval.
std::shared_ptr<IEasyScheduler> SdkRunnerContext::scheduler() const {
  return sdkComponents_ ? sdkComponents_->scheduler() : nullptr;
}

std::shared_ptr<IActivityManager> SdkRunnerContext::activityManager() const {
  return sdkComponents_ ? sdkComponents_->activityManager() : nullptr;
}

// Reaches beyond this recipe: sensing stops for every context sharing the registry.
void SdkRunnerContext::stopAll() {
  if (sdkComponents_) sdkComponents_->stopAll();
}

}  // namespace kelto
