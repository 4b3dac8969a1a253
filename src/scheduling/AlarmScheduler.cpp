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

bool AlarmScheduler::EarlierFirst::operator()(Date a, Date b) const { return isEarlier(a, b); }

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
    const IEasySchedulerCallback* key = callback.get();
    // After the alarms of an equal date, as a stable sort of the appended list would put it.
    const auto placed = alarms_.emplace(date, std::move(callback));
    // One look-up finds the callback's earlier alarm, if any, which the new one replaces.
    auto [slot, isNew] = alarmOf_.try_emplace(key, placed);
    if (!isNew) {
      alarms_.erase(slot->second);
      slot->second = placed;
    }
    checkForExpiredAlarms();
    alarmListChanged();
  });
}

void AlarmScheduler::removeScheduledAlarm(const std::shared_ptr<IEasySchedulerCallback>& callback) {
  locker_.sync([&]() EXCLUSIVE_LOCKS_REQUIRED(locker_) {
    removeItemsOf(callback.get());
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
  auto found = alarmOf_.find(callback);
  if (found == alarmOf_.end()) return;
  alarms_.erase(found->second);
  alarmOf_.erase(found);
}

bool AlarmScheduler::checkForExpiredAlarms() {
  const Date now = SdkAppContext::getCurrentDate();
  // The due items leave the list before the first callback runs, so a callback may schedule or
  // remove alarms (itself included) from inside elapsed().
  std::vector<std::shared_ptr<IEasySchedulerCallback>> due;
  for (auto it = alarms_.begin(); it != alarms_.end() && it->first <= now;) {
    alarmOf_.erase(it->second.get());
    due.push_back(std::move(it->second));
    it = alarms_.erase(it);
  }
  if (due.empty()) return false;

  for (const auto& callback : due) callback->elapsed();

  alarmListChanged();
  return true;
}

void AlarmScheduler::easyTimerTick() {
  locker_.sync([this]() EXCLUSIVE_LOCKS_REQUIRED(locker_) {
    // A tick can find nothing due when the library's clock runs behind the system clock. Aim a
    // new timer at the earliest alarm then, or the remaining alarms would wait for a reading that
    // may never come.
    if (!checkForExpiredAlarms() && !alarms_.empty() && useEasyTimer_) setEasyTimer(true);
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

void AlarmScheduler::setEasyTimer(bool force) {
  if (alarms_.empty()) {
    if (timer_) timer_->stop();
    timerAimedAt_.reset();
    return;
  }
  const Date earliest = alarms_.begin()->first;
  // Most changes leave the earliest alarm where it was: the armed timer still serves it, and
  // re-arming would cost a platform timer per recipe.
  const bool aimedThere =
      timerAimedAt_ && (*timerAimedAt_ == earliest || (std::isnan(*timerAimedAt_) && std::isnan(earliest)));
  if (!force && timer_ && aimedThere) return;
  if (timer_) timer_->stop();
  timerAimedAt_ = earliest;
  double interval = earliest - platform::now();
  if (!(interval > 0)) interval = 1.0;
  timer_ = std::make_shared<EasyTimer>(interval);
  // The timer must not keep the scheduler alive: it is held by the scheduler itself.
  std::weak_ptr<AlarmScheduler> weak = weak_from_this();
  timer_->reset([weak] {
    if (auto self = weak.lock()) self->easyTimerTick();
  });
}

}  // namespace kelto
