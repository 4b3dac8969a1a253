/*
 * Answers lookups from settable flags, with one mutex guarding both the answers and the query log.
 */
#include "support/SimulatedReachability.h"

namespace kelto::platform {

void SimulatedReachability::setFlags(std::optional<ReachabilityFlags> flags) {
  std::lock_guard<std::mutex> lock(m_);
  flags_ = flags;
}

void SimulatedReachability::setFlagsForHost(const std::string& host, std::optional<ReachabilityFlags> flags) {
  std::lock_guard<std::mutex> lock(m_);
  // A stored nullopt is still an override: the lookup returns it instead of falling back to
  // flags_.
  perHost_[host] = flags;
}

std::vector<std::string> SimulatedReachability::queriedHosts() const {
  std::lock_guard<std::mutex> lock(m_);
  return queried_;
}

std::optional<ReachabilityFlags> SimulatedReachability::flagsForHost(const std::string& host) {
  std::lock_guard<std::mutex> lock(m_);
  // Recorded before the empty check, so empty and repeated hosts are logged too.
  queried_.push_back(host);
  if (host.empty()) return std::nullopt;
  if (auto it = perHost_.find(host); it != perHost_.end()) return it->second;
  return flags_;
}

}  // namespace kelto::platform
