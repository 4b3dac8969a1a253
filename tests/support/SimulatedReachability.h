#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Reachability.h"

namespace kelto::platform {

// A settable backend for tests: one answer for every host, optionally overridden per host.
// Every host asked about is recorded. Safe from any thread.
class SimulatedReachability : public Reachability {
 public:
  // Starts reachable over a route that needs no connection.
  SimulatedReachability() = default;

  void setFlags(std::optional<ReachabilityFlags> flags);
  void setFlagsForHost(const std::string& host, std::optional<ReachabilityFlags> flags);
  std::vector<std::string> queriedHosts() const;

  std::optional<ReachabilityFlags> flagsForHost(const std::string& host) override;

 private:
  mutable std::mutex m_;
  std::optional<ReachabilityFlags> flags_ = ReachabilityFlags{ReachabilityFlags::kReachable};
  std::map<std::string, std::optional<ReachabilityFlags>> perHost_;
  std::vector<std::string> queried_;
};

}  // namespace kelto::platform
