#pragma once

#include <ostream>
#include <string>

#include "Scenario.h"

namespace replay {

struct ReplayOptions {
  // Where the library's data directory is copied when the replay ends; empty: nowhere.
  std::string keepDirectory;
};

// Plays a scenario's day on virtual time through the library's public API: installs the
// simulated platform, starts the services, registers the recipes and walks the timeline.
// Prints each delegate call as it happens, then a summary. Returns the process exit code:
// 0 when the day was played, 2 when a recipe could not be built (one error line, nothing kept),
// 1 for any other failure.
int runScenario(const Scenario& scenario, const std::string& fileName, const ReplayOptions& options,
                std::ostream& out, std::ostream& err);

}  // namespace replay
