/*
 * Checks that LocalTime prints a UTC time as the wall clock of the zone in TZ, with fractions of a
 * second dropped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "LocalTime.h"

namespace replay {
namespace {

TEST(LocalTimeTest, PrintsTheZonesWallClockAcrossItsOffsetChanges) {
  struct Case {
    const char* zone;
    Time time;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"UTC", 1772438400.0, "2026-03-02 08:00:00"},
      {"UTC", 1772438400.75, "2026-03-02 08:00:00"},
      // Berlin moves its clocks forward on 2026-03-29 at 01:00 UTC.
      {"Europe/Berlin", 1774745999.0, "2026-03-29 01:59:59"},
      {"Europe/Berlin", 1774746000.0, "2026-03-29 03:00:00"},
      {"Asia/Kathmandu", 1772438400.0, "2026-03-02 13:45:00"},
      {"America/New_York", 1772438400.0, "2026-03-02 03:00:00"},
      // Leap day and the turn of a year.
      {"UTC", 951782400.0, "2000-02-29 00:00:00"},
      {"UTC", 1798761599.0, "2026-12-31 23:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.time));
    // tzset() must follow setenv() and precede the construction of the clock, so that the C
    // library uses this case's zone.
    setenv("TZ", c.zone, 1);
    tzset();
    // Three days either side put Berlin's clock change inside the range of both its cases.
    const LocalTime clock(c.time - 3 * 86400.0, c.time + 3 * 86400.0);
    EXPECT_EQ(clock.text(c.time), c.text);
  }
}

}  // namespace
}  // namespace replay
