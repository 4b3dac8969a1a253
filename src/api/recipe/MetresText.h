#pragma once

#include <string>

namespace kelto {

// A distance in metres as the place triggers write it into their details: the shortest decimal
// text that reads back as the same double, always with a fraction ("2000.0", "1500.5", "0.0").
std::string metresText(double metres);

}  // namespace kelto
