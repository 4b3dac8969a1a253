#include "scheduling/AlarmScheduler.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/SdkAppContext.h"
#include "foundation/Tracer.h"
#include "platform/Clock.h"

namespace kelto {

namespace {

// Strictly earlier goes first. A date that is not a number sorts last instead of breaking the
// ordering the sort relies on.
bool isEarlier(Date a, Date b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace

AlarmScheduler::AlarmScheduler(std::shared_ptr<ILocationManager> locationManager, bool useEasyTimer)
    : locationManager_(std::move(locationManager)), useEasyTimer_(useEasyTimer) {}

std::size_t AlarmScheduler::numCallbacks() const {
  return locker_.sync([this]() EXCLUSIVE_LOCKS_REQUIRED(locker_) { return alarms_.size(); });
}

void AlarmScheduler::scheduleAlarm(Date date, std::shared_ptr<IEasySchedulerCallback> callback) {
  if (!callback) {
    traceError("AlarmScheduler.scheduleAlarm : no callback given; nothing scheduled");
    return;
  }
  if (!std::isfinite(date)) {
    // Never due, it would keep the timer ticking every second for ever, and its owner would never
    // hear of it again: it rings now instead, so the owner looks again and arms a sound date.
    traceError("AlarmScheduler.scheduleAlarm : an alarm date that is not finite rings now instead");
    date = SdkAppContext::getCurrentDate();
  }
  locker_.sync([&]() EXCLUSIVE_LOCKS_REQUIRED(locker_) {
    removeItemsOf(callback.get());
    alarms_.push_back(AlarmItem{date, std::move(callback)});
    sortAlarmsAscending();
    checkForExpiredAlarms();
    alarmListChanged();
  });
}

void AlarmScheduler::removeScheduledAlarm(const std::shared_ptr<IEasySchedulerCallback>& callback) {
  locker_.sync([&]() EXCLUSIVE_LOCKS_REQUIRED(locker_) {
    removeItemsOf(callback.get());
    sortAlarmsAscending();
    checkForExpiredAlarms();
    alarmListChanged();
  });
}

void AlarmScheduler::onLocationChanged(const std::shared_ptr<LocationChangedArgs>&) {
  locker_.sync([this]() EXCLUSIVE_LOCKS_REQUIRED(locker_) { checkForExpiredAlarms(); });
}

std::shared_ptr<EasyTimer> AlarmScheduler::currentTimer() const {
  return locker_.sync([this]() EXCLUSIVE_LOCKS_REQUIRED(locker_) { return timer_; });
}

bool AlarmScheduler::isTrackingLocation() const {
  return locker_.sync([this]() EXCLUSIVE_LOCKS_REQUIRED(locker_) { return isTrackingLocation_; });
}

void AlarmScheduler::removeItemsOf(const IEasySchedulerCallback* callback) {
  if (!callback) return;
  std::erase_if(alarms_, [callback](const AlarmItem& item) { return item.callback.get() == callback; });
}

void AlarmScheduler::sortAlarmsAscending() {
  std::stable_sort(alarms_.begin(), alarms_.end(),
                   [](const AlarmItem& a, const AlarmItem& b) { return isEarlier(a.scheduledDate, b.scheduledDate); });
}

bool AlarmScheduler::checkForExpiredAlarms() {
  const Date now = SdkAppContext::getCurrentDate();
  std::size_t dueCount = 0;
  while (dueCount < alarms_.size() && alarms_[dueCount].scheduledDate <= now) ++dueCount;
  if (dueCount == 0) return false;

  // The due items leave the list before the first callback runs, so a callback may schedule or
  // remove alarms (itself included) from inside elapsed().
  const auto end = alarms_.begin() + static_cast<std::ptrdiff_t>(dueCount);
  std::vector<AlarmItem> due(std::make_move_iterator(alarms_.begin()), std::make_move_iterator(end));
  alarms_.erase(alarms_.begin(), end);

  for (const AlarmItem& item : due) item.callback->elapsed();

  alarmListChanged();
  return true;
}

void AlarmScheduler::easyTimerTick() {
  locker_.sync([this]() EXCLUSIVE_LOCKS_REQUIRED(locker_) {
    // A tick can find nothing due when the library's clock runs behind the system clock. Aim a
    // new timer at the earliest alarm then, or the remaining alarms would wait for a reading that
    // may never come.
    if (!checkForExpiredAlarms() && !alarms_.empty() && useEasyTimer_) setEasyTimer();
  });
}

void AlarmScheduler::alarmListChanged() {
  if (!alarms_.empty() && !isTrackingLocation_) {
    isTrackingLocation_ = true;
    if (auto self = listenerIdentity()) locationManager_->sendLocationUpdatesTo(std::move(self));
    trace("AlarmScheduler.[Listening for location]");
  } else if (alarms_.empty() && isTrackingLocation_) {
    isTrackingLocation_ = false;
    if (auto self = listenerIdentity()) locationManager_->stopSendingLocationUpdatesTo(self);
    trace("AlarmScheduler.[Turned off listening location]");
  }
  if (useEasyTimer_) setEasyTimer();
}

std::shared_ptr<AlarmScheduler> AlarmScheduler::listenerIdentity() {
  if (!locationManager_) return nullptr;
  // The location manager holds its listeners by shared pointer; a scheduler that no shared
  // pointer owns cannot be one and only rides on the timer and the schedule and remove calls.
  auto self = weak_from_this().lock();
  if (!self) traceError("AlarmScheduler.alarmListChanged : not owned by a shared pointer; not listening for location");
  return self;
}

void AlarmScheduler::setEasyTimer() {
  if (timer_) timer_->stop();
  if (alarms_.empty()) return;
  double interval = alarms_.front().scheduledDate - platform::now();
  if (!(interval > 0)) interval = 1.0;
  timer_ = std::make_shared<EasyTimer>(interval);
  // The timer must not keep the scheduler alive: it is held by the scheduler itself.
  std::weak_ptr<AlarmScheduler> weak = weak_from_this();
  timer_->reset([weak] {
    if (auto self = weak.lock()) self->easyTimerTick();
  });
}

}  // namespace kelto
