#pragma once

#include <memory>
#include <string>

#include "foundation/IRunnerContext.h"

namespace kelto {

class ProcessGraph;
class SdkComponents;

// The one runner context: a recipe name over the component registry, the event recorder and the
// hour edges,
// adding nothing of its own. Several contexts over the same registry hand out the very same
// components.
class SdkRunnerContext final : public IRunnerContext {
 public:
  SdkRunnerContext(std::string recipeName, std::shared_ptr<SdkComponents> sdkComponents,
                   const SdkEventRecorder& eventRecorder, std::shared_ptr<HourEdges> hourEdges);
  // Over the graph's components, recorder and hour edges.
  SdkRunnerContext(std::string recipeName, const ProcessGraph& graph);

  const std::string& recipeName() const override { return recipeName_; }
  std::shared_ptr<ILocationManager> locationManager() const override;
  std::shared_ptr<ISignificantLocationManager> significantLocationManager() const override;
  std::shared_ptr<IVisitDetector> visitDetector() const override;
  std::shared_ptr<IEasyScheduler> scheduler() const override;
  std::shared_ptr<IActivityManager> activityManager() const override;
  const SdkEventRecorder& eventRecorder() const override { return eventRecorder_; }
  std::shared_ptr<HourEdges> hourEdges() const override { return hourEdges_; }
  void stopAll() override;

  const std::shared_ptr<SdkComponents>& sdkComponents() const { return sdkComponents_; }

 private:
  const std::string recipeName_;
  const std::shared_ptr<SdkComponents> sdkComponents_;
  const SdkEventRecorder& eventRecorder_;
  const std::shared_ptr<HourEdges> hourEdges_;
};

}  // namespace kelto
