#pragma once

#include <cstdint>
#include <string>

namespace kelto::platform {

// A new random (version 4) UUID as its 36-character text: upper-case hexadecimal digits and
// hyphens in the 8-4-4-4-12 grouping, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
// Always drawn from the system's entropy source, never from the injectable draw below.
std::string uuidString();

// Answers true when the text has exactly that form (upper-case digits only).
bool isUuidString(const std::string& text);

// A uniform draw in [0, upperBound); 0 when upperBound is 0. Uses the configuration's
// randomUniform when the host (or a test) installed one, else a well-seeded generator.
// Safe from any thread.
std::uint32_t randomUniform(std::uint32_t upperBound);

}  // namespace kelto::platform
