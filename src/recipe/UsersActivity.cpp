#include "kelto/UsersActivity.h"

#include "engine/ActivityCondition.h"
#include "sensing/ActivityManager.h"

namespace kelto {

namespace {

std::shared_ptr<ConditionalElement> activityCondition(ActivityType activityType) {
  ActivityHandler::ensurePermissions();
  return std::make_shared<ConditionalElement>(
      [activityType]() -> std::shared_ptr<IConditionalElementInternal> {
        return std::make_shared<ActivityCondition>(activityType);
      });
}

}  // namespace

std::shared_ptr<ConditionalElement> UsersActivity::arrivedBy(ActivityType activityType, KeltoSdkErrorPointer*) {
  return activityCondition(activityType);
}

std::shared_ptr<ConditionalElement> UsersActivity::departedBy(ActivityType activityType, KeltoSdkErrorPointer*) {
  return activityCondition(activityType);
}

}  // namespace kelto
