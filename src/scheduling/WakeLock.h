#pragma once

#include <functional>
#include <memory>

#include "scheduling/IEasyScheduler.h"
#include "foundation/ILocationCallback.h"
#include "foundation/ILocationManager.h"

namespace kelto {

class IRunnerContext;

// Keeps the application running in the background while short work finishes, by holding one
// coarse (three-kilometre) location request on the location manager while it is held. Each lock
// is its own request identity, so several locks can be held at once. Make it with
// std::make_shared (it hands itself to the location manager). It takes no lock of its own.
class WakeLock : public ILocationCallback, public std::enable_shared_from_this<WakeLock> {
 public:
  static constexpr double accuracy = 3000.0;  // metres

  explicit WakeLock(std::shared_ptr<ILocationManager> locationManager);

  // Holds the lock (again: the request is replaced by an identical one).
  void start();
  // Releases the lock interval seconds from now by the system clock, through a one-shot alarm on
  // the scheduler that keeps this lock alive until then. A non-positive interval releases it now.
  void stopWithExtendedTime(const std::shared_ptr<IEasyScheduler>& scheduler, double interval);
  // Releases the lock; harmless when it is not held.
  void stop();
  // The readings the request brings are not wanted.
  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) override;

  // Holds a new lock exactly while the block runs, on the caller's thread.
  static void run(const std::shared_ptr<ILocationManager>& locationManager, const std::function<void()>& block);
  // Holds a new lock from the start of the block until interval seconds after it has returned.
  static void runWithExtendedTime(const std::shared_ptr<IRunnerContext>& runnerContext, double interval,
                                  const std::function<void()>& block);

 private:
  const std::shared_ptr<ILocationManager> locationManager_;
};

}  // namespace kelto
