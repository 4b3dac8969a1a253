#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "Scenario.h"

namespace replay {

struct ReplayOptions {
  // Where the library's data directory is copied when the replay ends; empty: nowhere.
  std::string keepDirectory;
  // Where the day's GeoJSON map is written; empty: nowhere.
  std::string geoJsonPath;
  // Print why each concerned recipe stayed quiet after an arrival, departure or significant change.
  bool reasons = true;
  // Build the recipes through the library's builders and stop: nothing is played or kept.
  bool checkOnly = false;
};

// Plays a scenario's day on virtual time through the library's public API: installs the
// simulated platform, starts the services, registers the recipes and walks the timeline.
// Prints each delegate call as it happens, then a summary. Returns the process exit code:
// 0 when the day was played (or, checking only, when every recipe was built), 2 when recipes
// could not be built (one error line each, nothing kept), 1 for any other failure.
int runScenario(const Scenario& scenario, const std::string& fileName, const ReplayOptions& options, std::ostream& out,
                std::ostream& err);

// The version of the library the program is linked with.
std::string libraryVersion();

// Builds the scenario's recipes through the library's builders inside a simulated world of their
// own, and returns the builders' refusals, each at the line of what it refused.
std::vector<ScenarioError> recipeRefusals(const Scenario& scenario);

// Reads nothing but the scenario and builds its recipes through the library's builders, as a run
// would, and prints one line saying what the file holds. Returns 0, or 2 with one line for each
// recipe the builders refused.
int checkScenario(const Scenario& scenario, const std::string& fileName, std::ostream& out, std::ostream& err);

}  // namespace replay
