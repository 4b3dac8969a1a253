#pragma once

#include <string>
#include <vector>

#include "foundation/Constants.h"

namespace kelto {

// The endpoints of the remote services. Each base (scheme and host) is a setting of the host's
// platform configuration; the paths are the library's own. Every call builds the URL text anew.
class SdkSettingsBase {
 public:
  SdkSettingsBase() = default;
  virtual ~SdkSettingsBase() = default;

  virtual std::string getEventUrl() const;                      // base + "/event"
  virtual std::string getPersonalizedEventUrl() const;          // base + "/personalized_places/identify"
  virtual std::string getPoiPlaceDetectorUrl() const;           // base + "/place/detect"
  virtual std::string getPersonalizedPlaceDetectorUrl() const;  // base + "/personalized_places/detect"
  virtual std::string getActivityConditionUrl() const;          // base + "/activity_v2/detect"

  // The host whose reachability decides the wifi rule (empty: no probe).
  virtual std::string getReachabilityProbeHost() const;
  // The maker's developers' user ids (or parts of them), for the debug-notification gate.
  virtual std::vector<std::string> getDeveloperUserIds() const;
};

class SdkSettings : public SdkSettingsBase {};

class SdkSettingsManager {
 public:
  SdkSettingsManager() = delete;

  // The one settings object of the process, created at the first read.
  static const SdkSettings& settings();

  static constexpr double timeToPullLocationOnVisit = 2 * Constants::MINUTE;
};

}  // namespace kelto
