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
  const char* tz;
  double at;  // seconds since 1970
  long offset;
  int hour;
};

class ClockZones : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ClockZones, OffsetAndLocalHour) {
  const auto& c = GetParam();
  setZone(c.tz);
  EXPECT_EQ(secondsFromGMT(c.at), c.offset) << c.tz << " at " << c.at;
  EXPECT_EQ(localHour(c.at), c.hour) << c.tz << " at " << c.at;
}

// 2026-03-29 01:00:00 UTC is when Central European time moves to summer time.
INSTANTIATE_TEST_SUITE_P(
    Zones, ClockZones,
    ::testing::Values(ZoneCase{"UTC", 1772438400.0, 0, 8},                   // 2026-03-02 08:00Z
                      ZoneCase{"<+0530>-5:30", 1772438400.0, 19800, 13},      // fixed +05:30
                      ZoneCase{"<-03>3", 1772438400.0, -10800, 5},            // fixed -03:00
                      ZoneCase{"Europe/Berlin", 1774745999.0, 3600, 1},       // 00:59:59Z, winter
                      ZoneCase{"Europe/Berlin", 1774746000.0, 7200, 3},       // 01:00:00Z, summer
                      ZoneCase{"America/New_York", 1793512800.0, -18000, 1}),  // 2026-11-01 06:00Z
    [](const ::testing::TestParamInfo<ZoneCase>& info) { return "case" + std::to_string(info.index); });

TEST(Clock, FollowsAZoneChangeWithinTheProcess) {
  setZone("UTC");
  EXPECT_EQ(secondsFromGMT(0), 0);
  setZone("<+02>-2");
  EXPECT_EQ(secondsFromGMT(0), 7200);
  EXPECT_EQ(localHour(0), 2);
}

TEST(Clock, SystemClockIsNearTheRealTime) {
  SystemClock clock;
  EXPECT_NEAR(clock.now(), static_cast<double>(std::time(nullptr)), 5.0);
  EXPECT_FALSE(clock.isVirtual());
}
