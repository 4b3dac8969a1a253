#pragma once

#include "kelto/Date.h"
#include "platform/SimAccess.h"

namespace kelto::platform {

// The system clock of the platform. Under the simulation harness it is a virtual clock.
class KELTO_SIM_ACCESS Clock {
 public:
  virtual ~Clock() = default;
  virtual Date now() const = 0;
  // A virtual clock only moves when told to; timers then fire when the harness advances it.
  virtual bool isVirtual() const { return false; }
};

class SystemClock final : public Clock {
 public:
  Date now() const override;
};

// The platform's current date (the system clock, or the virtual one when installed).
Date now();

// Offset of local time from GMT at the given instant, in seconds (daylight saving included).
// Honours the TZ environment variable as it stands at the call; a change of the system zone is
// seen within a second. Cheap to call often: offsets are cached per thread.
long secondsFromGMT(Date at);

// Local calendar hour (0-23) at the given instant.
int localHour(Date at);

}  // namespace kelto::platform
