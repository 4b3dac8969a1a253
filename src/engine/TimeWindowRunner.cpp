#include "engine/TimeWindowRunner.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/HourEdges.h"
#include "foundation/LibraryQueue.h"
#include "foundation/Constants.h"
#include "foundation/IRunnerContext.h"
#include "foundation/KeyedList.h"
#include "foundation/SdkAppContext.h"
#include "platform/Clock.h"
#include "scheduling/IEasyScheduler.h"
#include "scheduling/OneTimeAlarm.h"
#include "foundation/ILocationManager.h"
#include "sensing/LocationChangedArgs.h"

namespace kelto {

namespace {

// Every window runner looks at the hour on every reading; with hundreds of recipes that is
// hundreds of calendar lookups of one and the same second. The lookup is kept per second and
// per zone setting, so a change of zone still shows at the next evaluation.
int currentLocalHour() {
  struct Cache {
    bool valid = false;
    double second = 0;
    bool hadZone = false;
    std::string zone;
    int hour = 0;
  };
  thread_local Cache cache;
  const double second = std::floor(SdkAppContext::getCurrentDate());
  const char* zone = std::getenv("TZ");
  if (cache.valid && cache.second == second && cache.hadZone == (zone != nullptr) && (!zone || cache.zone == zone)) {
    return cache.hour;
  }
  cache.hour = platform::localHour(second);
  cache.second = second;
  cache.hadZone = zone != nullptr;
  cache.zone = zone ? zone : "";
  cache.valid = true;
  return cache.hour;
}

// A passive reading reaches every started runner in turn: the first one to hear of it looks up the
// hour (and the zone setting) and the rest read that answer, so a reading costs each runner a
// pointer comparison instead of a calendar lookup. The reading is held, so no later reading can
// take its address while the answer is kept. Touched on the library's queue.
int localHourOfReading(const std::shared_ptr<LocationChangedArgs>& reading) {
  struct Kept {
    std::shared_ptr<LocationChangedArgs> reading;
    int hour = 0;
  };
  thread_local Kept kept;
  if (!reading) return currentLocalHour();
  if (kept.reading != reading) {
    kept.hour = currentLocalHour();
    kept.reading = reading;
  }
  return kept.hour;
}

bool isWithin(int from, int to, int hour) {
  if (from < to) return from <= hour && hour <= to;
  if (from == to) return hour == from;
  return hour >= from || hour <= to;
}

}  // namespace

// Beside the runners it serves, for the hour lookup they share.
void HourEdges::add(const std::shared_ptr<TimeWindowRunner>& runner, const std::shared_ptr<IEasyScheduler>& scheduler) {
  runners_.append(runner.get(), runner);
  if (!alarm_ && scheduler) arm(scheduler);
}

void HourEdges::remove(const TimeWindowRunner* runner) {
  std::vector<std::weak_ptr<TimeWindowRunner>> removed;
  runners_.removeAll(runner, removed);
  if (runners_.empty() && alarm_) {
    std::shared_ptr<OneTimeAlarm> alarm = std::move(alarm_);
    alarm_.reset();
    scheduler_.reset();
    alarm->stop();
  }
}

void HourEdges::arm(const std::shared_ptr<IEasyScheduler>& scheduler) {
  scheduler_ = scheduler;
  auto alarm = OneTimeAlarm::withFireDate(TimeWindowRunner::nextHourEdge(SdkAppContext::getCurrentDate()));
  alarm_ = alarm;
  std::weak_ptr<HourEdges> weakSelf = weak_from_this();
  std::weak_ptr<OneTimeAlarm> weakAlarm = alarm;
  alarm->start(scheduler, [weakSelf, weakAlarm] {
    LibraryQueue::run([weakSelf, weakAlarm] {
      if (auto self = weakSelf.lock()) self->rang(weakAlarm.lock());
    });
  });
}

void HourEdges::rang(const std::shared_ptr<OneTimeAlarm>& alarm) {
  // A ring handed over from another thread may belong to an alarm already replaced or stopped.
  if (!alarm || alarm != alarm_) return;
  alarm_.reset();
  std::shared_ptr<IEasyScheduler> scheduler = std::move(scheduler_);
  scheduler_.reset();
  // Copied: a runner's owner may start or stop runners while it hears of the change.
  std::vector<std::shared_ptr<TimeWindowRunner>> runners;
  runners.reserve(runners_.size());
  // A runner dropped without a stop leaves here, at the first edge after it is gone.
  std::vector<const TimeWindowRunner*> gone;
  runners_.forEach([&](const TimeWindowRunner* key, const std::weak_ptr<TimeWindowRunner>& w) {
    if (auto runner = w.lock()) {
      runners.push_back(std::move(runner));
    } else {
      gone.push_back(key);
    }
  });
  std::vector<std::weak_ptr<TimeWindowRunner>> dropped;
  for (const TimeWindowRunner* key : gone) runners_.removeAll(key, dropped);
  if (!runners.empty() && !alarm_ && scheduler) arm(scheduler);
  // One lookup for all of them, as for a reading.
  const int hour = currentLocalHour();
  for (const auto& runner : runners) runner->hourEdgePassed(hour);
}

TimeWindowRunner::TimeWindowRunner(std::shared_ptr<TimeWindow> timeWindow)
    : timeWindow_(std::move(timeWindow)),
      from_(timeWindow_ ? timeWindow_->from() : 0),
      to_(timeWindow_ ? timeWindow_->to() : 0),
      onTimeWindowChanged_([] {}),
      isWithinTimeWindowInternal_(timeWindow_ ? evaluateIsWithinTime(*timeWindow_) : true) {}

bool TimeWindowRunner::evaluateIsWithinTime(const TimeWindow& timeWindow) {
  return isWithin(timeWindow.from(), timeWindow.to(), currentLocalHour());
}

Date TimeWindowRunner::nextHourEdge(Date after) {
  // Hour edges are local: a zone whose offset is not whole hours has them off the UTC hours.
  const double local = after + static_cast<double>(platform::secondsFromGMT(after));
  const double intoHour = local - std::floor(local / Constants::HOUR) * Constants::HOUR;
  return after - intoHour + Constants::HOUR;
}

bool TimeWindowRunner::isWithinTimeWindow() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();  // the handler may drop the owner's last reference
  updateIsWithinTimeWindow();
  return isWithinTimeWindowInternal_;
}

void TimeWindowRunner::start(std::shared_ptr<IRunnerContext> runnerContext, OnTimeWindowChanged onTimeWindowChanged) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();
  onTimeWindowChanged_ = onTimeWindowChanged ? std::move(onTimeWindowChanged) : OnTimeWindowChanged([] {});
  runnerContext_ = std::move(runnerContext);
  if (hourEdges_) std::exchange(hourEdges_, nullptr)->remove(this);
  if (runnerContext_) {
    if (auto locationManager = runnerContext_->locationManager()) locationManager->sendLocationUpdatesTo(self);
    hourEdges_ = runnerContext_->hourEdges();
    if (hourEdges_) hourEdges_->add(self, runnerContext_->scheduler());
  }
  updateIsWithinTimeWindow();
}

void TimeWindowRunner::stop() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();
  onTimeWindowChanged_ = [] {};
  std::shared_ptr<IRunnerContext> context = std::move(runnerContext_);
  runnerContext_.reset();
  if (hourEdges_) std::exchange(hourEdges_, nullptr)->remove(this);
  if (context) {
    if (auto locationManager = context->locationManager()) locationManager->stopSendingLocationUpdatesTo(self);
  }
}

void TimeWindowRunner::onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (!timeWindow_) return;
  const bool within = isWithin(from_, to_, localHourOfReading(args));
  // Most readings change nothing: no reference is taken for them.
  if (within == isWithinTimeWindowInternal_) return;
  auto self = shared_from_this();
  updateIsWithinTimeWindow(within);
}

void TimeWindowRunner::updateIsWithinTimeWindow() {
  if (!timeWindow_) return;
  updateIsWithinTimeWindow(evaluateIsWithinTime(*timeWindow_));
}

void TimeWindowRunner::updateIsWithinTimeWindow(bool within) {
  if (within == isWithinTimeWindowInternal_) return;
  isWithinTimeWindowInternal_ = within;
  // A copy: the handler may stop this runner, which replaces the stored one.
  OnTimeWindowChanged handler = onTimeWindowChanged_;
  if (handler) handler();
}

void TimeWindowRunner::hourEdgePassed(int hour) {
  if (!runnerContext_ || !timeWindow_) return;
  auto self = shared_from_this();
  updateIsWithinTimeWindow(isWithin(from_, to_, hour));
}

}  // namespace kelto
