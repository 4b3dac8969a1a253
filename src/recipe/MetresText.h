#pragma once

#include <string>

namespace kelto {

// A distance in metres as the place triggers write it into their details: the shortest digits
// that read back as the same double, in positional form with a fraction ("2000.0", "100000.0",
// "1500.5", "0.0"); only magnitudes below 1e-4 or above 2^54 take the exponent form ("1e-05").
std::string metresText(double metres);

}  // namespace kelto
