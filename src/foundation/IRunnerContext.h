#pragma once

#include <memory>
#include <string>

namespace kelto {

class HourEdges;
class IActivityManager;
class IEasyScheduler;
class ILocationManager;
class ISignificantLocationManager;
class IVisitDetector;
class SdkEventRecorder;

// A running recipe's view of the library: its name, the shared components behind their
// interfaces, the event recorder its runners record through and the hour edges its window
// runner shares. The last two belong to layers above this one and are only named here: only
// code that includes their headers calls them. Recipes never reach the component registry
// directly.
class IRunnerContext {
 public:
  virtual ~IRunnerContext() = default;
  virtual const std::string& recipeName() const = 0;
  virtual std::shared_ptr<ILocationManager> locationManager() const = 0;
  virtual std::shared_ptr<ISignificantLocationManager> significantLocationManager() const = 0;
  virtual std::shared_ptr<IVisitDetector> visitDetector() const = 0;
  virtual std::shared_ptr<IEasyScheduler> scheduler() const = 0;
  virtual std::shared_ptr<IActivityManager> activityManager() const = 0;
  // Outlives every context and every runner (it is never destroyed).
  virtual const SdkEventRecorder& eventRecorder() const = 0;
  // Where the window runners started over this context share their hour-edge alarm.
  virtual std::shared_ptr<HourEdges> hourEdges() const = 0;
  virtual void stopAll() = 0;
};

}  // namespace kelto
