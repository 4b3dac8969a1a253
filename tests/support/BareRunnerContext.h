#pragma once

#include <memory>
#include <string>
#include <utility>

#include "GraphParts.h"
#include "foundation/IRunnerContext.h"

namespace kelto::testing {

// A runner context with no components behind it, recording through the process graph's recorder:
// for runners and conditions that only hold the context, hand it on or record.
class BareRunnerContext final : public IRunnerContext {
 public:
  explicit BareRunnerContext(std::string name = "recipe") : name_(std::move(name)) {}
  const std::string& recipeName() const override { return name_; }
  std::shared_ptr<ILocationManager> locationManager() const override { return nullptr; }
  std::shared_ptr<ISignificantLocationManager> significantLocationManager() const override { return nullptr; }
  std::shared_ptr<IVisitDetector> visitDetector() const override { return nullptr; }
  std::shared_ptr<IEasyScheduler> scheduler() const override { return nullptr; }
  std::shared_ptr<IActivityManager> activityManager() const override { return nullptr; }
  const SdkEventRecorder& eventRecorder() const override { return processEventRecorder(); }
  std::shared_ptr<HourEdges> hourEdges() const override { return processHourEdges(); }
  void stopAll() override {}

 private:
  const std::string name_;
};

}  // namespace kelto::testing
