#include "engine/TimeWindowRunner.h"

#include <cmath>
#include <utility>

#include "engine/LibraryQueue.h"
#include "foundation/Constants.h"
#include "foundation/IRunnerContext.h"
#include "foundation/SdkAppContext.h"
#include "platform/Clock.h"
#include "scheduling/OneTimeAlarm.h"
#include "foundation/ILocationManager.h"

namespace kelto {

TimeWindowRunner::TimeWindowRunner(std::shared_ptr<TimeWindow> timeWindow)
    : timeWindow_(std::move(timeWindow)),
      onTimeWindowChanged_([] {}),
      isWithinTimeWindowInternal_(timeWindow_ ? evaluateIsWithinTime(*timeWindow_) : true) {}

bool TimeWindowRunner::evaluateIsWithinTime(const TimeWindow& timeWindow) {
  const int hour = platform::localHour(SdkAppContext::getCurrentDate());
  const int from = timeWindow.from();
  const int to = timeWindow.to();
  if (from < to) return from <= hour && hour <= to;
  if (from == to) return hour == from;
  return hour >= from || hour <= to;
}

Date TimeWindowRunner::nextHourEdge(Date after) {
  // Hour edges are local: a zone whose offset is not whole hours has them off the UTC hours.
  const double local = after + static_cast<double>(platform::secondsFromGMT(after));
  const double intoHour = local - std::floor(local / Constants::HOUR) * Constants::HOUR;
  return after - intoHour + Constants::HOUR;
}

bool TimeWindowRunner::isWithinTimeWindow() {
  auto self = shared_from_this();  // the handler may drop the owner's last reference
  updateIsWithinTimeWindow();
  return isWithinTimeWindowInternal_;
}

void TimeWindowRunner::start(std::shared_ptr<IRunnerContext> runnerContext, OnTimeWindowChanged onTimeWindowChanged) {
  auto self = shared_from_this();
  onTimeWindowChanged_ = onTimeWindowChanged ? std::move(onTimeWindowChanged) : OnTimeWindowChanged([] {});
  runnerContext_ = std::move(runnerContext);
  if (runnerContext_) {
    if (auto locationManager = runnerContext_->locationManager()) locationManager->sendLocationUpdatesTo(self);
  }
  armHourEdgeAlarm();
  updateIsWithinTimeWindow();
}

void TimeWindowRunner::stop() {
  auto self = shared_from_this();
  onTimeWindowChanged_ = [] {};
  std::shared_ptr<IRunnerContext> context = std::move(runnerContext_);
  runnerContext_.reset();
  std::shared_ptr<OneTimeAlarm> alarm = std::move(alarm_);
  alarm_.reset();
  if (alarm) alarm->stop();
  if (context) {
    if (auto locationManager = context->locationManager()) locationManager->stopSendingLocationUpdatesTo(self);
  }
}

void TimeWindowRunner::onLocationChanged(const std::shared_ptr<LocationChangedArgs>&) {
  auto self = shared_from_this();
  updateIsWithinTimeWindow();
}

void TimeWindowRunner::updateIsWithinTimeWindow() {
  if (!timeWindow_) return;
  const bool within = evaluateIsWithinTime(*timeWindow_);
  if (within == isWithinTimeWindowInternal_) return;
  isWithinTimeWindowInternal_ = within;
  // A copy: the handler may stop this runner, which replaces the stored one.
  OnTimeWindowChanged handler = onTimeWindowChanged_;
  if (handler) handler();
}

void TimeWindowRunner::armHourEdgeAlarm() {
  std::shared_ptr<OneTimeAlarm> previous = std::move(alarm_);
  alarm_.reset();
  if (previous) previous->stop();
  if (!runnerContext_) return;
  auto scheduler = runnerContext_->scheduler();
  if (!scheduler) return;
  auto alarm = OneTimeAlarm::withFireDate(nextHourEdge(SdkAppContext::getCurrentDate()));
  alarm_ = alarm;
  std::weak_ptr<TimeWindowRunner> weakSelf = weak_from_this();
  std::weak_ptr<OneTimeAlarm> weakAlarm = alarm;
  alarm->start(std::move(scheduler), [weakSelf, weakAlarm] {
    LibraryQueue::run([weakSelf, weakAlarm] {
      if (auto self = weakSelf.lock()) self->hourEdgeRang(weakAlarm.lock());
    });
  });
}

void TimeWindowRunner::hourEdgeRang(const std::shared_ptr<OneTimeAlarm>& alarm) {
  // A ring handed over from another thread may belong to an alarm already replaced or stopped.
  if (!alarm || alarm != alarm_ || !runnerContext_) return;
  auto self = shared_from_this();
  armHourEdgeAlarm();
  updateIsWithinTimeWindow();
}

}  // namespace kelto
