#include "foundation/NetworkHelper.h"

#include <optional>
#include <string>

#include "foundation/SdkSettings.h"
#include "platform/Reachability.h"

namespace kelto {

bool NetworkHelper::isWifiAvailable() const {
  // There is no real default probe host: without one the network counts as unavailable.
  const std::string host = SdkSettingsManager::settings().getReachabilityProbeHost();
  if (host.empty()) return false;
  const std::optional<platform::ReachabilityFlags> flags = platform::reachability().flagsForHost(host);
  if (!flags) return false;
  // Only these two flags count: a route over the cellular network is available too.
  return flags->reachable() && !flags->connectionRequired();
}

}  // namespace kelto
