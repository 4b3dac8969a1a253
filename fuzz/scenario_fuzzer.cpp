// Foreign bytes as a scenario file of the replay program: its reader, the line finder behind its
// error lines and the identification reply built from what it accepts. Nothing may crash, hang or
// overflow; a refusal names at least one mistake, each on one line, and an accepted scenario
// stays inside the bounds the reader promises.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const replay::ParseResult result = replay::parseScenario(text);
  if (!result.scenario) {
    if (result.errors.empty() || result.errors.size() > replay::kMaxScenarioErrors) __builtin_trap();
    for (const auto& error : result.errors) {
      const std::string line = error.text("s.json");
      if (error.message.empty() || line.find('\n') != std::string::npos) __builtin_trap();
    }
    return 0;
  }
  const replay::Scenario& scenario = *result.scenario;
  if (!result.errors.empty() || scenario.recipes.empty()) __builtin_trap();
  if (scenario.timeline.size() > replay::kMaxSteps) __builtin_trap();
  if (scenario.end < scenario.start || scenario.end - scenario.start > replay::kMaxSpanSeconds) __builtin_trap();
  (void)replay::identifyReplyBody(scenario);
  return 0;
}
