#include "api/recipe/MetresText.h"

#include <charconv>
#include <cmath>

namespace kelto {

std::string metresText(double metres) {
  if (std::isnan(metres)) return "nan";
  if (std::isinf(metres)) return metres < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, metres);
  std::string text(buffer, result.ptr);
  // Whole numbers keep their ".0" so the value reads as a double, not a count.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace kelto
