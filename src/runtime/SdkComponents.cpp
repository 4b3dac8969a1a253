/*
 * Wires the sensing components together, each over its own platform location-manager object where
 * it needs one, and hands them out as one shared set. Control enters through shared(), which asks
 * the process graph; create() does the building and passes the parts to the constructor, which
 * adds the alarm scheduler.
 */
#include "runtime/SdkComponents.h"

#include <utility>

#include "scheduling/AlarmScheduler.h"
#include "platform/Sensors.h"
#include "runtime/ProcessGraph.h"
#include "sensing/ActivityManager.h"
#include "sensing/LocationManager.h"
#include "sensing/SignificantLocationManager.h"
#include "sensing/VisitDetector.h"

namespace kelto {

// Members initialise in declaration order, so locationManager_ is filled before the scheduler
// copies it. The parameter is empty by then; passing that instead would leave the scheduler
// without location readings, on its timer alone.
SdkComponents::SdkComponents(std::shared_ptr<ILocationManager> locationManager,
                             std::shared_ptr<IVisitDetector> visitDetector,
                             std::shared_ptr<ISignificantLocationManager> significantLocationManager,
                             std::shared_ptr<IActivityManager> activityManager)
    : locationManager_(std::move(locationManager)),
      significantLocationManager_(std::move(significantLocationManager)),
      visitDetector_(std::move(visitDetector)),
      scheduler_(std::make_shared<AlarmScheduler>(locationManager_)),
      activityManager_(std::move(activityManager)) {}

const std::shared_ptr<SdkComponents>& SdkComponents::shared() { return ProcessGraph::shared().components(); }

std::shared_ptr<SdkComponents> SdkComponents::create(std::shared_ptr<const EventSink> events,
                                                     const std::shared_ptr<CachedHome>& home) {
  LocationPlatform& platform = platform::locationPlatform();
  auto locationManager = std::make_shared<LocationManager>(platform.makeLocationManager(), events, home);
  auto visitDetector = std::make_shared<VisitDetector>(platform.makeLocationManager(), events);
  auto significantLocationManager =
      std::make_shared<SignificantLocationManager>(platform.makeLocationManager(), events, home);
  // The last use of the sink, so it is moved; the three components above took copies and must stay
  // ahead of this line.
  auto activityManager = std::make_shared<ActivityManager>(std::move(events));
  return std::make_shared<SdkComponents>(std::move(locationManager), std::move(visitDetector),
                                         std::move(significantLocationManager), std::move(activityManager));
}

// The constructor accepts null components, hence the checks.
void SdkComponents::stopAll() {
  if (locationManager_) locationManager_->stop();
  if (significantLocationManager_) significantLocationManager_->stop();
  if (visitDetector_) visitDetector_->stop();
}

}  // namespace kelto
