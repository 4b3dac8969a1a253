/*
 * Makes conditions on the user's activity. Both builders go through one helper, which wraps the
 * activity type in a factory.
 */
#include "kelto/UsersActivity.h"

#include "recipe/ModelAccess.h"
#include "recipe/RunnerFactory.h"
#include "sensing/ActivityManager.h"

namespace kelto {

namespace {

std::shared_ptr<ConditionalElement> activityCondition(ActivityType activityType) {
  // Runs when the condition is built, ahead of any evaluation.
  ActivityHandler::ensurePermissions();
  // A factory is passed because each runner chain needs an engine object of its own.
  return ModelAccess::makeConditionalElement(
      [activityType] { return runnerFactory::createActivityCondition(activityType); });
}

}  // namespace

std::shared_ptr<ConditionalElement> UsersActivity::arrivedBy(ActivityType activityType, KeltoSdkErrorPointer*) {
  return activityCondition(activityType);
}

std::shared_ptr<ConditionalElement> UsersActivity::departedBy(ActivityType activityType, KeltoSdkErrorPointer*) {
  return activityCondition(activityType);
}

}  // namespace kelto
