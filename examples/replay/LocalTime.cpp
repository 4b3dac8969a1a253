/*
 * Turns times into local text from offsets sampled once. The constructor fills one offset per
 * slot, text picks the slot and shifts the time, and civilText does the calendar arithmetic with
 * no zone lookup.
 */
#include "LocalTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace replay {

LocalTime::LocalTime(Time from, Time to) {
  // Both ends are widened to whole slots and the last one is included: from 1000 to 2000 gives the
  // slots 900, 1800 and 2700.
  first_ = static_cast<long long>(std::floor(from / kSlotSeconds)) * kSlotSeconds;
  const long long last = static_cast<long long>(std::ceil(to / kSlotSeconds)) * kSlotSeconds;
  for (long long slot = first_; slot <= last; slot += kSlotSeconds) {
    const std::time_t t = static_cast<std::time_t>(slot);
    std::tm tm{};
    localtime_r(&t, &tm);
    offsets_.push_back(tm.tm_gmtoff);
  }
}

std::string LocalTime::text(Time time) const {
  const long long seconds = static_cast<long long>(std::floor(time));
  long long slot = (seconds - first_) / kSlotSeconds;
  if (seconds < first_) slot = 0;
  if (slot >= static_cast<long long>(offsets_.size())) slot = static_cast<long long>(offsets_.size()) - 1;
  const long long offset = offsets_.empty() ? 0 : offsets_[static_cast<std::size_t>(slot)];
  return civilText(seconds + offset);
}

std::string LocalTime::civilText(long long seconds) {
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // Division truncates toward zero, so a time before 1970 borrows a day: -1 becomes day -1 with
  // 86399 seconds left.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, which puts the leap day last; January is 10 and February 11, so both
  // belong to the next calendar year.
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", year, month, day, rest / 3600,
                rest % 3600 / 60, rest % 60);
  return buffer;
}

}  // namespace replay
