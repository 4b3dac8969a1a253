#include "kelto/TimeWindow.h"

#include "platform/ErrorReporting.h"
#include "engine/TimeWindowRunner.h"
#include "kelto/Recipe.h"

namespace kelto {

namespace {
bool isHourOfDay(int hour) { return hour >= 0 && hour <= 23; }
}  // namespace

std::shared_ptr<TimeWindow> TimeWindow::allDay() { return std::shared_ptr<TimeWindow>(new TimeWindow(0, 23)); }

std::shared_ptr<TimeWindow> TimeWindow::create(int fromHour, int toHour, KeltoSdkErrorPointer* errorPtr) {
  if (!isHourOfDay(fromHour)) {
    reportError(errorPtr, "'from' must be between 0 and up to the value of 'to'");
    return nullptr;
  }
  if (!isHourOfDay(toHour)) {
    reportError(errorPtr, "'to' must be between 0 and 23 inclusively");
    return nullptr;
  }
  return std::shared_ptr<TimeWindow>(new TimeWindow(fromHour, toHour));
}

std::shared_ptr<TimeWindowRunner> TimeWindow::createRunner(const std::shared_ptr<Recipe>& recipe) const {
  std::shared_ptr<TimeWindow> window = recipe ? recipe->timeWindow() : nullptr;
  // Without a recipe the runner follows this window itself.
  if (!window) window = std::shared_ptr<TimeWindow>(new TimeWindow(from_, to_));
  return std::make_shared<TimeWindowRunner>(std::move(window));
}

}  // namespace kelto
