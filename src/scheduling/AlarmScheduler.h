#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "foundation/EasyTimer.h"
#include "scheduling/IEasyScheduler.h"
#include "foundation/Locker.h"
#include "foundation/ILocationCallback.h"
#include "foundation/ILocationManager.h"

namespace kelto {

// The one list of pending alarms of the process. An alarm is called back at the earliest of: the
// first location reading at or after its date (the scheduler listens passively to the location
// manager while anything is pending), the run-loop timer aimed at the earliest alarm, or the next
// schedule or remove call after its date. "Now" for the expiry test is the library's replaceable
// clock; the timer's interval is measured on the system clock.
//
// Make it with std::make_shared: it registers itself as a location listener. Everything runs under
// its own recursive lock, callbacks included, so a callback may schedule or remove alarms.
// It writes only plain lines (it runs while the event recorders are being built).
class AlarmScheduler : public IEasyScheduler,
                       public ILocationCallback,
                       public std::enable_shared_from_this<AlarmScheduler> {
 public:
  explicit AlarmScheduler(std::shared_ptr<ILocationManager> locationManager, bool useEasyTimer = true);

  std::size_t numCallbacks() const override;
  void scheduleAlarm(Date date, std::shared_ptr<IEasySchedulerCallback> callback) override;
  void removeScheduledAlarm(const std::shared_ptr<IEasySchedulerCallback>& callback) override;
  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) override;

  // For diagnostics and tests: the timer armed last (empty before the first arming) and whether
  // the scheduler is a passive location listener now.
  std::shared_ptr<EasyTimer> currentTimer() const;
  bool isTrackingLocation() const;

 private:
  // Earliest first; a date that is not a number sorts last. Alarms of one date keep the order
  // they were scheduled in.
  struct EarlierFirst {
    bool operator()(Date a, Date b) const;
  };
  using Alarms = std::multimap<Date, std::shared_ptr<IEasySchedulerCallback>, EarlierFirst>;

  // Answers whether anything was due.
  bool checkForExpiredAlarms() EXCLUSIVE_LOCKS_REQUIRED(locker_);
  void easyTimerTick();
  void alarmListChanged() EXCLUSIVE_LOCKS_REQUIRED(locker_);
  // Aims the timer at the earliest alarm; a timer already aimed at that date is kept unless
  // forced.
  void setEasyTimer(bool force = false) EXCLUSIVE_LOCKS_REQUIRED(locker_);
  void removeItemsOf(const IEasySchedulerCallback* callback) EXCLUSIVE_LOCKS_REQUIRED(locker_);
  // This scheduler as a location listener; null (logged) when no shared pointer owns it.
  std::shared_ptr<AlarmScheduler> listenerIdentity();

  const std::shared_ptr<ILocationManager> locationManager_;
  mutable Locker locker_;
  // Ordered by date and found by callback (one alarm per callback), so scheduling or removing
  // one among thousands costs no sort and no walk.
  Alarms alarms_ GUARDED_BY(locker_);
  std::unordered_map<const IEasySchedulerCallback*, Alarms::iterator> alarmOf_ GUARDED_BY(locker_);
  std::shared_ptr<EasyTimer> timer_ GUARDED_BY(locker_);
  // The alarm date the armed timer is aimed at.
  std::optional<Date> timerAimedAt_ GUARDED_BY(locker_);
  const bool useEasyTimer_;
  bool isTrackingLocation_ GUARDED_BY(locker_) = false;
};

}  // namespace kelto
