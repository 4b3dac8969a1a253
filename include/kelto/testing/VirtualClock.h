#pragma once

#include <atomic>

#include "kelto/Date.h"
#include "kelto/Export.h"

namespace kelto::platform {

// A clock that only moves when told to. SimWorld installs it as the platform's clock, so it
// drives the system date and the main queue's timers.
class KELTO_API VirtualClock final {
 public:
  explicit VirtualClock(Date start) : now_(start) {}
  Date now() const { return now_.load(); }
  void set(Date date) { now_.store(date); }
  void advance(double seconds) { now_.store(now_.load() + seconds); }

 private:
  std::atomic<Date> now_;
};

}  // namespace kelto::platform
