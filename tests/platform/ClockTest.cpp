/*
 * Checks UTC offsets and local hours for zones chosen through the TZ environment variable, and the
 * system clock against the C library's time. TZ belongs to the whole process and is not put back
 * afterwards, so the tests that read an offset set their own zone first. Some cases call tzset
 * after the change and others leave it out, to show that the offset follows the variable alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/Clock.h"

using namespace kelto;
using namespace kelto::platform;

namespace {
void setZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}
}  // namespace

struct ZoneCase {
  // POSIX zone strings count the other way round: the number is what is added to local time to
  // reach UTC. "<+0530>-5:30" is therefore east of Greenwich, with an offset of +19800 s.
  const char* tz;
  double at;  // seconds since 1970
  long offset;
  int hour;
};
// GoogleTest finds this by argument lookup and uses it to print a failing parameter in readable
// form.
void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.tz << " at " << c.at; }

class ClockZones : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ClockZones, OffsetAndLocalHour) {
  const auto& c = GetParam();
  setZone(c.tz);
  // The two Berlin cases lie one second apart: 00:59:59Z plus 3600 s is 01:59:59, hour 1, and
  // 01:00:00Z plus 7200 s is 03:00:00, hour 3. Local hour 2 does not exist that night.
  EXPECT_EQ(secondsFromGMT(c.at), c.offset) << c.tz << " at " << c.at;
  EXPECT_EQ(localHour(c.at), c.hour) << c.tz << " at " << c.at;
}

// 2026-03-29 01:00:00 UTC is when Central European time moves to summer time.
INSTANTIATE_TEST_SUITE_P(Zones, ClockZones,
                         ::testing::Values(ZoneCase{"UTC", 1772438400.0, 0, 8},                     // 2026-03-02 08:00Z
                                           ZoneCase{"<+0530>-5:30", 1772438400.0, 19800, 13},       // fixed +05:30
                                           ZoneCase{"<-03>3", 1772438400.0, -10800, 5},             // fixed -03:00
                                           ZoneCase{"Europe/Berlin", 1774745999.0, 3600, 1},        // 00:59:59Z, winter
                                           ZoneCase{"Europe/Berlin", 1774746000.0, 7200, 3},        // 01:00:00Z, summer
                                           ZoneCase{"America/New_York", 1793512800.0, -18000, 1}),  // 2026-11-01 06:00Z
                         [](const ::testing::TestParamInfo<ZoneCase>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // index stands in for zone names with slashes and signs.
                           return "case" + std::to_string(info.index);
                         });

TEST(Clock, FollowsAZoneChangeWithinTheProcess) {
  setZone("UTC");
  EXPECT_EQ(secondsFromGMT(0), 0);
  setZone("<+02>-2");
  EXPECT_EQ(secondsFromGMT(0), 7200);
  EXPECT_EQ(localHour(0), 2);
}

TEST(Clock, SystemClockIsNearTheRealTime) {
  SystemClock clock;
  // std::time drops the fraction of the second, so the two values can differ by almost a second
  // even when read together.
  EXPECT_NEAR(clock.now(), static_cast<double>(std::time(nullptr)), 5.0);
  EXPECT_FALSE(clock.isVirtual());
}

TEST(Clock, AChangeOfTzAloneIsSeenAtTheNextCall) {
  // Only the variable changes between the two calls: nothing tells the C library to look again.
  const struct {
    const char* before;
    const char* after;
    double at;
    long offsetBefore;
    long offsetAfter;
  } cases[] = {
      {"UTC", "<+0530>-5:30", 1772438400.0, 0, 19800},
      {"<+0530>-5:30", "<-03>3", 1772438400.0, 19800, -10800},
      {"Europe/Berlin", "America/New_York", 1774746000.0, 7200, -14400},
      {"America/New_York", "UTC", 1793512800.0, -18000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
    setenv("TZ", c.before, 1);
    EXPECT_EQ(secondsFromGMT(c.at), c.offsetBefore);
    // Asking again lets a remembered offset answer, which must then not survive the change of TZ
    // below.
    EXPECT_EQ(secondsFromGMT(c.at), c.offsetBefore);
    setenv("TZ", c.after, 1);
    EXPECT_EQ(secondsFromGMT(c.at), c.offsetAfter);
    // For the first case 08:00Z plus 19800 s is 48600 s into the day, and 48600 / 3600 gives hour
    // 13.
    EXPECT_EQ(localHour(c.at), static_cast<int>(((static_cast<long>(c.at) + c.offsetAfter) % 86400) / 3600));
  }
}

TEST(Clock, TransitionsInsideAnHourAndAtItsEdgesKeepTheirExactSecond) {
  // Kathmandu moved from +05:30 to +05:45 at 1985-12-31 18:30:00 UTC, in the middle of an hour;
  // Berlin's summer time starts on a whole hour.
  const struct {
    const char* tz;
    double at;
    long offset;
  } cases[] = {
      {"Asia/Kathmandu", 504901800.0 - 1, 19800},    {"Asia/Kathmandu", 504901800.0, 20700},
      {"Asia/Kathmandu", 504901800.0 - 1801, 19800}, {"Asia/Kathmandu", 504901800.0 + 1799, 20700},
      {"Europe/Berlin", 1774745999.0, 3600},         {"Europe/Berlin", 1774746000.0, 7200},
      {"Europe/Berlin", 1774742400.0, 3600},         {"Europe/Berlin", 1774749599.0, 7200},
  };
  for (int round = 0; round < 2; ++round) {  // the second round is answered from the cache
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.tz) + " at " + std::to_string(c.at) + " round " + std::to_string(round));
      setenv("TZ", c.tz, 1);
      EXPECT_EQ(secondsFromGMT(c.at), c.offset);
      // The fraction must not round up: 0.75 s after the last second before a change still has the
      // old offset.
      EXPECT_EQ(secondsFromGMT(c.at + 0.75), c.offset);
    }
  }
}
