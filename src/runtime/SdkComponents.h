#pragma once

#include <memory>

#include "scheduling/IEasyScheduler.h"
#include "sensing/IActivityManager.h"
#include "foundation/ILocationManager.h"
#include "sensing/ISignificantLocationManager.h"
#include "sensing/IVisitDetector.h"

namespace kelto {

class CachedHome;
class EventSink;

// The one set of sensing components of the process, however many recipes run, plus the alarm
// scheduler over its location manager. The fields are set once and never change, so reading them
// needs no lock. Construction starts nothing.
class SdkComponents {
 public:
  // The arguments come in another order than the fields; the scheduler is made here, over the
  // given location manager, with its run-loop timer on.
  SdkComponents(std::shared_ptr<ILocationManager> locationManager, std::shared_ptr<IVisitDetector> visitDetector,
                std::shared_ptr<ISignificantLocationManager> significantLocationManager,
                std::shared_ptr<IActivityManager> activityManager);

  // The process-wide components: the first use builds the whole process graph (ProcessGraph),
  // whose first part they are. Never destroyed.
  static const std::shared_ptr<SdkComponents>& shared();

  // A LocationManager, a VisitDetector and a SignificantLocationManager, each over its own new
  // platform location-manager object, then an ActivityManager, all recording through the sink,
  // the positions rounded against the home the cache keeps; nothing is started.
  static std::shared_ptr<SdkComponents> create(std::shared_ptr<const EventSink> events,
                                               const std::shared_ptr<CachedHome>& home);

  const std::shared_ptr<ILocationManager>& locationManager() const { return locationManager_; }
  const std::shared_ptr<ISignificantLocationManager>& significantLocationManager() const {
    return significantLocationManager_;
  }
  const std::shared_ptr<IVisitDetector>& visitDetector() const { return visitDetector_; }
  const std::shared_ptr<IEasyScheduler>& scheduler() const { return scheduler_; }
  const std::shared_ptr<IActivityManager>& activityManager() const { return activityManager_; }

  // Stops the location manager, the significant-change manager and the visit detector, in that
  // order. The scheduler (and with it every pending alarm) and the activity manager are untouched.
  void stopAll();

 private:
  const std::shared_ptr<ILocationManager> locationManager_;
  const std::shared_ptr<ISignificantLocationManager> significantLocationManager_;
  const std::shared_ptr<IVisitDetector> visitDetector_;
  const std::shared_ptr<IEasyScheduler> scheduler_;
  const std::shared_ptr<IActivityManager> activityManager_;
};

}  // namespace kelto
