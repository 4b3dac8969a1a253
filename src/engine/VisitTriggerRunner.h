#pragma once

#include <memory>
#include <string>

#include "detection/IPlaceDetectionStrategy.h"
#include "detection/IVisitPlaceDataCollector.h"
#include "engine/ITriggerRunner.h"
#include "kelto/JsonValue.h"

namespace kelto {

class PlaceTransitionArgs;

// What the runners that follow visits at their trigger's places share: a collector brings the
// visits and the pulled readings and asks the runner's two checks (the place-detection strategy
// a subclass implements); a transition it reports at one of the places fires the trigger,
// recording the trigger's details. Make a subclass with std::make_shared; it runs on the
// library's queue only.
class VisitTriggerRunner : public ITriggerRunner,
                           public IPlaceDetectionStrategy,
                           public std::enable_shared_from_this<VisitTriggerRunner> {
 public:
  TriggerRunnerState state() const override { return state_; }
  std::string desc() const override { return logSource_; }
  void start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
             std::shared_ptr<IStateManager> stateManager) override;
  void stop() override;

  const std::shared_ptr<IVisitPlaceDataCollector>& visitPlaceCollector() const { return visitPlaceCollector_; }

 protected:
  // logSource names the runner in its lines; fireMethod is the method its fire line names.
  VisitTriggerRunner(const char* logSource, const char* fireMethod,
                     std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector);

  // The details the trigger-fired record carries.
  virtual JsonValue triggerDetails() const = 0;

 private:
  void transitionOccured(const std::shared_ptr<PlaceTransitionArgs>& args);
  // The class name and this object's identity, for the collector's log lines.
  std::string outerLogSource() const;

  const char* const logSource_;
  const char* const fireMethod_;
  const std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector_;
  FireCallback triggerFiredDelegate_;
  std::shared_ptr<IRunnerContext> runnerContext_;
  TriggerRunnerState state_ = TriggerRunnerState::Stopped;
};

}  // namespace kelto
