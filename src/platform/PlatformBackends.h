#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kelto::platform {

class Clock;
class HttpTransport;
class Reachability;

// The platform's internal seams. A host never replaces them (they are not part of PlatformConfig);
// the simulation harness and the library's own tests do, before the platform's first use. Unset
// ones get the real default: the system clock, libcurl, the routing table, a well-seeded random
// generator.
struct PlatformBackends {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<HttpTransport> httpTransport;
  std::shared_ptr<Reachability> reachability;
  // Uniform draw in [0, upperBound).
  std::function<std::uint32_t(std::uint32_t upperBound)> randomUniform;
};

}  // namespace kelto::platform
