#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelto/Export.h"
#include "kelto/JsonValue.h"

namespace kelto {

class LocationPlatform;
class MotionPlatform;
class KeltoSdkErrorPointer;

// What a host may configure before the library's first use. Anything left unset has a real
// default; once the library has started, the platform is fixed.
struct KELTO_API PlatformConfig {
  // Where event files and "log.txt" live. Empty: `$XDG_DATA_HOME` (or `~/.local/share`) `/kelto/<bundle>/Documents`.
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
// After endPlatformUse() it is accepted again, and the library's next use starts afresh on it.
KELTO_API bool configurePlatform(PlatformConfig config, KeltoSdkErrorPointer* errorPtr = nullptr);

// Ends the library's use of the host's objects: what is queued for the event files is written,
// the sensors the library started are stopped through the host's backends, and the timers stop.
// Once it returns the library never calls the host's executor, backends or presenter again, and
// holds none of them: they may be destroyed. The configuration's files and store are closed and
// its threads end. Call it from the host's own thread (not from inside a block the library runs)
// before the objects the configuration refers to go away. Without it
// the library stops calling host objects when the process exits, but a host whose executor or
// backends die before that (a loop that is a local of main) must call it. Calling it again, or
// before any use of the library, does nothing.
KELTO_API void endPlatformUse();

// A host's hold on the library: configures the platform when built, and ends the library's use
// of the host's objects when destroyed. Declare it after the objects the configuration refers to
// (the loop, the backends), so that it goes first:
//
//     MyLoop loop;
//     kelto::PlatformConfig config;
//     config.mainExecutor = [&loop](auto block) { loop.post(std::move(block)); };
//     kelto::PlatformLifetime lifetime(std::move(config));
class KELTO_API PlatformLifetime {
 public:
  explicit PlatformLifetime(PlatformConfig config, KeltoSdkErrorPointer* errorPtr = nullptr);
  ~PlatformLifetime();
  PlatformLifetime(const PlatformLifetime&) = delete;
  PlatformLifetime& operator=(const PlatformLifetime&) = delete;

  // False when the configuration was refused (the platform was already in use); destroying it
  // then ends nothing.
  bool isConfigured() const { return configured_; }
  // Ends the library's use now, as endPlatformUse() does; the destructor then does nothing more.
  void end();

 private:
  bool configured_;
};

}  // namespace kelto
