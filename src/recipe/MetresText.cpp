#include "recipe/MetresText.h"

#include <charconv>
#include <cmath>

namespace kelto {

namespace {
// Outside this range positional digits would run long; inside it they always read as a number
// of metres (the shortest form of to_chars alone would write 100 km as "1e+05").
constexpr double kSmallestPositional = 1e-4;
constexpr double kLargestPositional = 18014398509481984.0;  // 2^54
}  // namespace

std::string metresText(double metres) {
  if (std::isnan(metres)) return "nan";
  if (std::isinf(metres)) return metres < 0 ? "-inf" : "inf";
  const double magnitude = std::fabs(metres);
  const bool positional = magnitude == 0.0 || (magnitude >= kSmallestPositional && magnitude <= kLargestPositional);
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, metres,
                                    positional ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  // Whole numbers keep their ".0" so the value reads as a double, not a count.
  if (positional && text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace kelto
