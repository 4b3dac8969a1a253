#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelto/JsonValue.h"

namespace kelto {


class LocationPlatform;
class MotionPlatform;
class KeltoSdkErrorPointer;

// What a host may configure before the library's first use. Anything left unset has a real
// default; once the library has started, the platform is fixed.
struct PlatformConfig {
  // Where event files and "log.txt" live. Empty: $XDG_DATA_HOME (or ~/.local/share) /kelto/<bundle>/Documents.
  std::string documentsDirectory;

  // The host application's bundle identifier; none makes the application id "N/a".
  std::optional<std::string> bundleIdentifier;

  // The host application's information dictionary ("isKeltoApp", "brisko:sendDebugNotifications", ...).
  JsonValue infoDictionary = JsonValue::object();

  // Scheme and host of each remote service; the paths are fixed by the library. The defaults sit in
  // the reserved ".invalid" domain, so nothing is sent anywhere real until the host sets them.
  std::string eventServiceBaseUrl = "https://collector.kelto.invalid";
  std::string personalizedPlacesIdentifyBaseUrl = "https://identify.kelto.invalid";
  std::string poiDetectorBaseUrl = "https://poi.kelto.invalid";
  std::string personalizedPlacesDetectorBaseUrl = "https://places.kelto.invalid";
  std::string activityConditionBaseUrl = "https://activity.kelto.invalid";

  // Host whose reachability decides the wifi rule. Empty: no probe, the network counts as unknown.
  std::string reachabilityProbeHost;

  // User ids (or parts of them) of the maker's developers, for the debug-notification gate.
  std::vector<std::string> developerUserIds;

  // Posts a block onto the host's own main loop. Unset: the library runs a thread named "main".
  std::function<void(std::function<void()>)> mainExecutor;

  // Shows a local notification body. Unset: the body is written as a line.
  std::function<void(const std::string& body)> notificationPresenter;

  // Sensor backends. They have no Linux default: the host binds its own, the fix-stream location
  // platform (kelto/FixStreamLocationPlatform.h, fed by the host or by gpsd), or the simulated ones
  // of kelto/testing.
  std::shared_ptr<LocationPlatform> locationPlatform;
  std::shared_ptr<MotionPlatform> motionPlatform;
};

// Installs the host's configuration. Call it before anything else of the library; once the library
// is in use the platform is fixed and the call is refused (false, with the reason in errorPtr).
bool configurePlatform(PlatformConfig config, KeltoSdkErrorPointer* errorPtr = nullptr);

}  // namespace kelto
