/*
 * Creates the sensing managers and the scheduler over them as one shared set, built on the first
 * call to the accessor, and stops the location-based managers together.
 */
#include "foundation/SdkComponents.h"

#include <utility>

#include "scheduling/AlarmScheduler.h"
#include "foundation/Tracer.h"
#include "platform/Sensors.h"
#include "sensing/ActivityManager.h"
#include "sensing/LocationManager.h"
#include "sensing/SignificantLocationManager.h"
#include "sensing/VisitDetector.h"

namespace kelto {

// The scheduler is given the member, not the parameter, which has been moved from by then. Members
// are initialised in the order the class declares them, whatever the order of this list, so
// locationManager_ has to stay declared before scheduler_.
SdkComponents::SdkComponents(std::shared_ptr<ILocationManager> locationManager,
                             std::shared_ptr<IVisitDetector> visitDetector,
                             std::shared_ptr<ISignificantLocationManager> significantLocationManager,
                             std::shared_ptr<IActivityManager> activityManager)
    : locationManager_(std::move(locationManager)),
      significantLocationManager_(std::move(significantLocationManager)),
      visitDetector_(std::move(visitDetector)),
      scheduler_(std::make_shared<AlarmScheduler>(locationManager_)),
      activityManager_(std::move(activityManager)) {}

const std::shared_ptr<SdkComponents>& SdkComponents::shared() {
  // Deliberately never destroyed: worker threads may still reach the components at exit.
  static const std::shared_ptr<SdkComponents>* const instance = [] {
    // Built while the event recorder is being built: a diagnostic from in here may only be a line.
    Tracer::LinesOnlyScope linesOnly;
    LocationPlatform& platform = platform::locationPlatform();
    // Each of the three location-based managers gets a platform location manager from its own
    // call.
    auto locationManager = std::make_shared<LocationManager>(platform.makeLocationManager());
    auto visitDetector = std::make_shared<VisitDetector>(platform.makeLocationManager());
    auto significantLocationManager = std::make_shared<SignificantLocationManager>(platform.makeLocationManager());
    auto activityManager = std::make_shared<ActivityManager>();
    return new std::shared_ptr<SdkComponents>(std::make_shared<SdkComponents>(
        std::move(locationManager), std::move(visitDetector), std::move(significantLocationManager),
        std::move(activityManager)));
  }();
  return *instance;
}

// Managers passed to the constructor as null are skipped. The scheduler and the activity manager
// are left as they are.
void SdkComponents::stopAll() {
  if (locationManager_) locationManager_->stop();
  if (significantLocationManager_) significantLocationManager_->stop();
  if (visitDetector_) visitDetector_->stop();
}

}  // namespace kelto
