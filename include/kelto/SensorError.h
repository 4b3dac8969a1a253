#pragma once

#include <string>

#include "kelto/Export.h"

namespace kelto {

// An error reported by a sensor backend (a location failure, a failed motion query). The library
// only ever shows its description; domain and code are there for the host's own diagnostics.
struct KELTO_API SensorError {
  std::string domain;
  long code = 0;
  std::string description;
};

}  // namespace kelto
