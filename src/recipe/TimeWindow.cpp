/*
 * Creates windows from a start and an end hour, either the fixed span 0 to 23 or a pair given by
 * the host that must pass the range check.
 */
#include "kelto/TimeWindow.h"

#include "platform/ErrorReporting.h"

namespace kelto {

namespace {
bool isHourOfDay(int hour) { return hour >= 0 && hour <= 23; }
}  // namespace

std::shared_ptr<TimeWindow> TimeWindow::allDay() { return std::shared_ptr<TimeWindow>(new TimeWindow(0, 23)); }

std::shared_ptr<TimeWindow> TimeWindow::create(int fromHour, int toHour, KeltoSdkErrorPointer* errorPtr) {
  // The start is checked first, so create(24, 24) reports just the 'from' error.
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

}  // namespace kelto
