#pragma once

#include <cstddef>
#include <memory>

#include "kelto/Date.h"

namespace kelto {

// Something that can be called back at a date. The scheduler tells callbacks apart by object
// identity (the pointer), so one object has at most one pending alarm.
class IEasySchedulerCallback {
 public:
  virtual ~IEasySchedulerCallback() = default;
  // The alarm is due. Runs with the scheduler's lock held, on the thread that ran the check; it may
  // call the scheduler again.
  virtual void elapsed() = 0;
};

// The process-wide alarm list as its clients see it.
class IEasyScheduler {
 public:
  virtual ~IEasyScheduler() = default;

  // Replaces any pending alarm of the same callback object. An alarm that is already due is
  // called back inside this call, on the calling thread. The scheduler holds the callback until it
  // has been called back or removed.
  virtual void scheduleAlarm(Date date, std::shared_ptr<IEasySchedulerCallback> callback) = 0;

  // Drops the callback's pending alarm, if any; then calls back whatever else is due.
  virtual void removeScheduledAlarm(const std::shared_ptr<IEasySchedulerCallback>& callback) = 0;

  // The number of pending alarms.
  virtual std::size_t numCallbacks() const = 0;
};

}  // namespace kelto
