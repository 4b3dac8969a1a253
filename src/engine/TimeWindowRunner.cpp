#include "engine/TimeWindowRunner.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "foundation/LibraryQueue.h"
#include "foundation/Constants.h"
#include "foundation/IRunnerContext.h"
#include "foundation/SdkAppContext.h"
#include "platform/Clock.h"
#include "scheduling/IEasyScheduler.h"
#include "scheduling/OneTimeAlarm.h"
#include "foundation/ILocationManager.h"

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

// The started runners and the one alarm at the next hour edge that they share. Touched only on
// the library's queue, so it needs no lock.
class HourEdges {
 public:
  static HourEdges& shared() {
    static auto* const edges = new HourEdges();  // never destroyed, like the queue it lives on
    return *edges;
  }

  void add(const std::shared_ptr<TimeWindowRunner>& runner, const std::shared_ptr<IEasyScheduler>& scheduler) {
    runners_.push_back(runner);
    if (!alarm_ && scheduler) arm(scheduler);
  }

  void remove(const TimeWindowRunner* runner) {
    std::erase_if(runners_, [runner](const std::weak_ptr<TimeWindowRunner>& w) {
      auto held = w.lock();
      return !held || held.get() == runner;
    });
    if (runners_.empty() && alarm_) {
      std::shared_ptr<OneTimeAlarm> alarm = std::move(alarm_);
      alarm_.reset();
      scheduler_.reset();
      alarm->stop();
    }
  }

 private:
  void arm(const std::shared_ptr<IEasyScheduler>& scheduler) {
    scheduler_ = scheduler;
    auto alarm = OneTimeAlarm::withFireDate(TimeWindowRunner::nextHourEdge(SdkAppContext::getCurrentDate()));
    alarm_ = alarm;
    std::weak_ptr<OneTimeAlarm> weakAlarm = alarm;
    alarm->start(scheduler, [weakAlarm] {
      LibraryQueue::run([weakAlarm] { HourEdges::shared().rang(weakAlarm.lock()); });
    });
  }

  void rang(const std::shared_ptr<OneTimeAlarm>& alarm) {
    // A ring handed over from another thread may belong to an alarm already replaced or stopped.
    if (!alarm || alarm != alarm_) return;
    alarm_.reset();
    std::shared_ptr<IEasyScheduler> scheduler = std::move(scheduler_);
    scheduler_.reset();
    // Copied: a runner's owner may start or stop runners while it hears of the change.
    std::vector<std::shared_ptr<TimeWindowRunner>> runners;
    for (const auto& w : runners_) {
      if (auto runner = w.lock()) runners.push_back(std::move(runner));
    }
    if (!runners.empty() && !alarm_ && scheduler) arm(scheduler);
    for (const auto& runner : runners) runner->hourEdgePassed();
  }

  std::vector<std::weak_ptr<TimeWindowRunner>> runners_;
  std::shared_ptr<OneTimeAlarm> alarm_;
  std::shared_ptr<IEasyScheduler> scheduler_;
};

}  // namespace

TimeWindowRunner::TimeWindowRunner(std::shared_ptr<TimeWindow> timeWindow)
    : timeWindow_(std::move(timeWindow)),
      onTimeWindowChanged_([] {}),
      isWithinTimeWindowInternal_(timeWindow_ ? evaluateIsWithinTime(*timeWindow_) : true) {}

bool TimeWindowRunner::evaluateIsWithinTime(const TimeWindow& timeWindow) {
  const int hour = currentLocalHour();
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
  HourEdges::shared().remove(this);
  if (runnerContext_) {
    if (auto locationManager = runnerContext_->locationManager()) locationManager->sendLocationUpdatesTo(self);
    HourEdges::shared().add(self, runnerContext_->scheduler());
  }
  updateIsWithinTimeWindow();
}

void TimeWindowRunner::stop() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();
  onTimeWindowChanged_ = [] {};
  std::shared_ptr<IRunnerContext> context = std::move(runnerContext_);
  runnerContext_.reset();
  HourEdges::shared().remove(this);
  if (context) {
    if (auto locationManager = context->locationManager()) locationManager->stopSendingLocationUpdatesTo(self);
  }
}

void TimeWindowRunner::onLocationChanged(const std::shared_ptr<LocationChangedArgs>&) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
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

void TimeWindowRunner::hourEdgePassed() {
  if (!runnerContext_) return;
  auto self = shared_from_this();
  updateIsWithinTimeWindow();
}

}  // namespace kelto
