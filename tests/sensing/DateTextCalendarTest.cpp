#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "kelto/LocationPlatform.h"
#include "sensing/SensingText.h"

namespace kelto {
namespace {

// The C library's own UTC calendar, the reference the text must agree with.
std::string referenceText(std::time_t seconds) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04ld-%02d-%02d %02d:%02d:%02d +0000", static_cast<long>(parts.tm_year) + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return buffer;
}

TEST(DateTextCalendarTest, AgreesWithTheSystemCalendarAcrossCenturiesLeapDaysAndNegativeTimes) {
  // Every 7919 seconds plus a prime number of days, from year 1 to year 4001.
  for (double at = kDistantPast; at <= kDistantFuture; at += 86400.0 * 1009 + 7919.25) {
    SCOPED_TRACE(at);
    ASSERT_EQ(dateText(at), referenceText(static_cast<std::time_t>(std::floor(at))));
  }
  const struct {
    Date at;
    const char* text;
  } cases[] = {
      {951782400.0, "2000-02-29 00:00:00 +0000"},   {4107542399.0, "2100-02-28 23:59:59 +0000"},
      {4107542400.0, "2100-03-01 00:00:00 +0000"},  {-1.0, "1969-12-31 23:59:59 +0000"},
      {1433149503.75, "2015-06-01 09:05:03 +0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dateText(c.at), c.text);
  }
  EXPECT_EQ(dateText(1e300), "(nil)");
}

}  // namespace
}  // namespace kelto
