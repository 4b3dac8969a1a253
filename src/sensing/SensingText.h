#pragma once

#include <string>

#include "kelto/Date.h"

namespace kelto {

// The text forms numbers and dates take in the sensing records.

// %.15g in the C locale, then ".0" appended when the text has no '.', 'e' or 'n':
// 3000 -> "3000.0", -1 -> "-1.0", 12.5 -> "12.5", 1e20 -> "1e+20", infinity -> "inf".
std::string decimalText(double value);

// The instant in UTC in whole seconds (fractions dropped): "2015-06-01 10:00:00 +0000".
std::string dateText(Date date);

}  // namespace kelto
