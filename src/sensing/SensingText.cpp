#include "sensing/SensingText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kelto {

std::string decimalText(double value) {
  // to_chars is independent of the process locale, unlike printf, and its general format with a
  // precision is exactly %.15g.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

std::string dateText(Date date) {
  // Plain calendar arithmetic instead of gmtime_r: the C library takes its time-zone lock there,
  // which other threads hold while they read local time, and the text needs no zone at all.
  constexpr double kLimit = 1e17;  // far beyond any year the platform prints
  if (!std::isfinite(date) || std::fabs(date) > kLimit) return "(nil)";
  const auto seconds = static_cast<std::int64_t>(std::floor(date));
  std::int64_t days = seconds / 86400;
  std::int64_t secondOfDay = seconds % 86400;
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  // Days since 1970-01-01 to a proleptic Gregorian date, in 400-year eras.
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const std::int64_t dayOfEra = shifted - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  // Years are written with at least four digits, as the platform's description does ("0001-...").
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d %02d:%02d:%02d +0000",
                              static_cast<long long>(year), static_cast<int>(month), static_cast<int>(day),
                              static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                              static_cast<int>(secondOfDay % 60));
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("(nil)");
}

}  // namespace kelto
