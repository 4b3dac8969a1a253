#pragma once

#include <string>
#include <vector>

#include "Scenario.h"

namespace replay {

// Prints times in the process's time zone without the C library's time-zone state on the way:
// the offsets are read once, before any other thread runs, for every quarter hour of the span
// the replay covers (zones change their offset on quarter hours at the finest). After that the
// text is calendar arithmetic, safe on any thread.
class LocalTime {
 public:
  // Reads the offsets from `from` to `to`; call it while the process has one thread.
  LocalTime(Time from, Time to);

  // "2026-03-03 07:45:00"; a time outside the span uses the offset of its nearest end.
  std::string text(Time time) const;

  // "2026-03-03 07:45:00" of a time already shifted into local time.
  static std::string civilText(long long seconds);

 private:
  static constexpr long long kSlotSeconds = 900;
  long long first_ = 0;
  std::vector<long long> offsets_;
};

}  // namespace replay
