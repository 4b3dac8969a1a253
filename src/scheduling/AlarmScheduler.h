#pragma once

#include <cstddef>
#include <memory>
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
  struct AlarmItem {
    Date scheduledDate;
    std::shared_ptr<IEasySchedulerCallback> callback;
  };

  // Answers whether anything was due.
  bool checkForExpiredAlarms() EXCLUSIVE_LOCKS_REQUIRED(locker_);
  void easyTimerTick();
  void sortAlarmsAscending() EXCLUSIVE_LOCKS_REQUIRED(locker_);
  void alarmListChanged() EXCLUSIVE_LOCKS_REQUIRED(locker_);
  void setEasyTimer() EXCLUSIVE_LOCKS_REQUIRED(locker_);
  void removeItemsOf(const IEasySchedulerCallback* callback) EXCLUSIVE_LOCKS_REQUIRED(locker_);
  // This scheduler as a location listener; null (logged) when no shared pointer owns it.
  std::shared_ptr<AlarmScheduler> listenerIdentity();

  const std::shared_ptr<ILocationManager> locationManager_;
  mutable Locker locker_;
  std::vector<AlarmItem> alarms_ GUARDED_BY(locker_);
  std::shared_ptr<EasyTimer> timer_ GUARDED_BY(locker_);
  const bool useEasyTimer_;
  bool isTrackingLocation_ GUARDED_BY(locker_) = false;
};

}  // namespace kelto
