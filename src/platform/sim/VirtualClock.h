#pragma once

#include <atomic>

#include "platform/Clock.h"

namespace kelto::platform {

// A clock that only moves when told to. Installed as the platform clock, it drives the system
// date and the main queue's timers.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(Date start) : now_(start) {}
  Date now() const override { return now_.load(); }
  bool isVirtual() const override { return true; }
  void set(Date date) { now_.store(date); }
  void advance(double seconds) { now_.store(now_.load() + seconds); }

 private:
  std::atomic<Date> now_;
};

}  // namespace kelto::platform
