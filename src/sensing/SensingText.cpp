#include "sensing/SensingText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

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
  if (!std::isfinite(date)) return "(nil)";
  const std::time_t seconds = static_cast<std::time_t>(std::floor(date));
  std::tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) return "(nil)";
  // Years are written with at least four digits, as the platform's description does ("0001-...").
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%04ld-%02d-%02d %02d:%02d:%02d +0000",
                              static_cast<long>(parts.tm_year) + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                              parts.tm_min, parts.tm_sec);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("(nil)");
}

}  // namespace kelto
