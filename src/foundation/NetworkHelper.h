#pragma once

namespace kelto {

// The network reachability check behind the upload's wifi rule. Make a new one for each check.
class NetworkHelper {
 public:
  NetworkHelper() = default;

  // True when the probe host (a setting) is reachable without a connection having to be set up
  // first. A route over the cellular network counts too. False when there is no probe host or no
  // answer can be had. Synchronous.
  bool isWifiAvailable() const;
};

}  // namespace kelto
