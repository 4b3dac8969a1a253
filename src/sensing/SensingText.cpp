#include "sensing/SensingText.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kelto {

namespace {

constexpr int kSignificantDigits = 15;

// The exact %.15g text, for what the short form below cannot vouch for.
std::size_t preciseText(double value, char* out, std::size_t size) {
  // to_chars is independent of the process locale, unlike printf, and its general format with a
  // precision is exactly %.15g.
  auto result = std::to_chars(out, out + size, value, std::chars_format::general, kSignificantDigits);
  return static_cast<std::size_t>(result.ptr - out);
}

// %.15g built from the shortest text that reads back as the same double. For a normal double with
// at most 15 significant digits in that text, those digits are the 15-digit rounding of its exact
// value: the double lies within half a unit in the last place (at most 1.2e-16 of the value) of
// them, well inside the half step of the 15-digit grid (at least 5e-16 of the value), so no other
// 15-digit number is as near. It costs a fraction of the exact conversion, which works through
// every digit of the binary value. Returns 0 when the short form has more digits.
std::size_t shortText(double value, char* out) {
  char shortest[32];
  const auto result = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
  if (result.ec != std::errc()) return 0;
  const char* p = shortest;
  const char* const end = result.ptr;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[kSignificantDigits];
  int count = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p == '.') continue;
    if (count == kSignificantDigits) return 0;
    digits[count++] = *p;
  }
  if (p == end) return 0;
  ++p;  // 'e'
  const bool negativeExponent = *p == '-';
  ++p;  // the exponent's sign, always written
  int exponent = 0;
  for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (negativeExponent) exponent = -exponent;

  char* o = out;
  if (negative) *o++ = '-';
  if (exponent < -4 || exponent >= kSignificantDigits) {
    *o++ = digits[0];
    if (count > 1) {
      *o++ = '.';
      for (int i = 1; i < count; ++i) *o++ = digits[i];
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude >= 100) *o++ = static_cast<char>('0' + magnitude / 100);
    *o++ = static_cast<char>('0' + magnitude / 10 % 10);
    *o++ = static_cast<char>('0' + magnitude % 10);
  } else if (exponent >= 0) {
    for (int i = 0; i <= exponent; ++i) *o++ = i < count ? digits[i] : '0';
    if (count > exponent + 1) {
      *o++ = '.';
      for (int i = exponent + 1; i < count; ++i) *o++ = digits[i];
    }
  } else {
    *o++ = '0';
    *o++ = '.';
    for (int i = -1; i > exponent; --i) *o++ = '0';
    for (int i = 0; i < count; ++i) *o++ = digits[i];
  }
  return static_cast<std::size_t>(o - out);
}

// Most sensor values have a few decimals: 48.8566134, 5.0, -1.0, 48.857. Such a value is an
// integer count of 1e-7 that divides back to the same double; the count's digits, trailing
// zeros dropped, are then the short form's (and so printf's, by the argument above), found with
// one multiplication and one division. Returns 0 for any other value, and for those printf writes
// with an exponent (below 1e-4).
constexpr double kScale = 1e7;
constexpr int kScaleDecimals = 7;
constexpr double kScaledLimit = 1e15;  // 15 significant digits at most

std::size_t scaledText(double value, char* out) {
  const double magnitude = std::fabs(value);
  double count = 0;
  int decimals = 0;
  if (magnitude == 0.0) {
    count = 0;
  } else if (magnitude >= 1e-4 && magnitude < kScaledLimit / kScale) {
    count = std::nearbyint(magnitude * kScale);
    if (count / kScale != magnitude) return 0;
    decimals = kScaleDecimals;
  } else if (magnitude < kScaledLimit && std::nearbyint(magnitude) == magnitude) {
    count = magnitude;
  } else {
    return 0;
  }
  auto digitsOf = static_cast<std::uint64_t>(count);
  while (decimals > 0 && digitsOf % 10 == 0) {
    digitsOf /= 10;
    --decimals;
  }
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + digitsOf % 10);
    digitsOf /= 10;
  } while (digitsOf != 0);
  // digits holds the count's digits, last first.
  char* o = out;
  if (std::signbit(value)) *o++ = '-';
  if (n <= decimals) {
    *o++ = '0';
    *o++ = '.';
    for (int i = decimals; i > n; --i) *o++ = '0';
    while (n > 0) *o++ = digits[--n];
  } else {
    while (n > decimals) *o++ = digits[--n];
    if (decimals > 0) {
      *o++ = '.';
      while (n > 0) *o++ = digits[--n];
    } else {
      *o++ = '.';
      *o++ = '0';
    }
  }
  return static_cast<std::size_t>(o - out);
}

void twoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::string decimalText(double value) {
  char buffer[64];
  // Written with its ".0" already when it has no fraction.
  if (const std::size_t length = scaledText(value, buffer)) return std::string(buffer, length);
  std::size_t length = 0;
  // Zero and the normal doubles; subnormal ones have too few bits for the short form's argument.
  if (value == 0.0 || (std::isfinite(value) && std::fabs(value) >= DBL_MIN)) length = shortText(value, buffer);
  if (length == 0) length = preciseText(value, buffer, sizeof buffer);
  std::string text(buffer, length);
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
  const int hour = static_cast<int>(secondOfDay / 3600);
  const int minute = static_cast<int>(secondOfDay / 60 % 60);
  const int second = static_cast<int>(secondOfDay % 60);
  if (year >= 0 && year <= 9999) {
    // Every recorded instant lands here; the digits are placed directly, as printf would.
    char text[] = "0000-00-00 00:00:00 +0000";
    twoDigits(text, static_cast<int>(year / 100));
    twoDigits(text + 2, static_cast<int>(year % 100));
    twoDigits(text + 5, static_cast<int>(month));
    twoDigits(text + 8, static_cast<int>(day));
    twoDigits(text + 11, hour);
    twoDigits(text + 14, minute);
    twoDigits(text + 17, second);
    return std::string(text, sizeof text - 1);
  }
  // Years are written with at least four digits, as the platform's description does ("0001-...").
  char buffer[64];
  const int n =
      std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d %02d:%02d:%02d +0000", static_cast<long long>(year),
                    static_cast<int>(month), static_cast<int>(day), hour, minute, second);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("(nil)");
}

}  // namespace kelto
