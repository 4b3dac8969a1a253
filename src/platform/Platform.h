#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kelto/JsonValue.h"
#include "kelto/PlatformConfig.h"
#include "platform/Clock.h"
#include "platform/HostGate.h"
#include "platform/MainQueue.h"
#include "platform/PlatformBackends.h"
#include "platform/SimAccess.h"
#include "platform/Sync.h"

namespace kelto::platform {

class HostSensors;

// The one process-wide holder of the platform's backends. Configure it before the first use of
// the library; the first call of instance() fixes it. It is never destroyed, so worker threads
// can never outlive it at exit.
//
// Its use of the host's objects (the executor, the sensor backends, the presenter) ends with
// end(), or at the latest when the process exits; from then on none of them is called. A
// configuration installed after end() is used by the next instance(), a new platform of a new
// generation; until then instance() keeps returning the ended one.
class KELTO_SIM_ACCESS Platform {
 public:
  static Platform& instance();

  // Installs the configuration for the process. Refused (false, with an error line) once the
  // platform is in use.
  static bool configure(PlatformConfig config);
  // Changes the internal seams the platform will be built with (the harness's virtual clock, a
  // test's transport). Refused like configure once the platform is in use.
  static bool configureBackends(const std::function<void(PlatformBackends&)>& change);
  static bool isFixed();
  // Runs the work on the platform: at once when one is in use, otherwise on the thread whose use
  // builds the next one, right after it is built. Code a host may call before configuring (the
  // recipe builders) reaches the platform through here, so that it never fixes the platform.
  static void whenInUse(std::function<void(Platform&)> work);

  // Ends the current platform's use of the host's objects: the main queue's timers and posts
  // stop, what the library started on the location managers is stopped, and the host's objects
  // are let go. Returns false when no platform was in use (or it had ended already).
  static bool end();
  // Counts the platforms built so far; what is kept for one platform's life is rebuilt when it
  // changes.
  static std::uint64_t generation();
  // The generation of the platform instance() returns now, without building one: 0 before the
  // first, and while a configuration installed after the end waits for its platform.
  static std::uint64_t currentGeneration();
  // True from end() until a new configuration is installed: the library then does nothing.
  static bool hasEnded();

  HostSensors& sensors() const { return *sensors_; }
  bool isEnded() const { return mainQueue_->isClosed(); }
  // Shows a notification body through the host's presenter. False when there is none (or its
  // use has ended).
  bool presentThroughHost(const std::string& body);

  const PlatformConfig& config() const { return config_; }
  const PlatformBackends& backends() const { return backends_; }
  Clock& clock() const { return *clock_; }
  MainQueue& mainQueue() { return *mainQueue_; }

  // The documents directory and its parent (the application's data directory).
  const std::string& documentsDirectory() const { return documentsDirectory_; }
  const std::string& applicationDirectory() const { return applicationDirectory_; }

  // The information dictionary is read afresh at every read; a host (or a test) may change it.
  JsonValue infoValue(const std::string& key) const;
  void setInfoValue(const std::string& key, JsonValue value);
  // True when the dictionary holds true, or a number other than zero, under key; read without
  // copying the value, as switches are read on every diagnostic line.
  bool infoSwitch(std::string_view key) const;
  // Changes with every change of the dictionary, so a reader may keep what it read until then.
  std::uint64_t infoVersion() const { return infoVersion_.load(std::memory_order_acquire); }

 private:
  Platform(PlatformConfig config, PlatformBackends backends);
  ~Platform();
  static void endAtExit();
  void close(bool releaseHost);

  PlatformConfig config_;
  PlatformBackends backends_;
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<MainQueue> mainQueue_;
  std::unique_ptr<HostSensors> sensors_;
  HostGate presenterGate_;
  std::string documentsDirectory_;
  std::string applicationDirectory_;
  mutable Mutex infoMutex_;
  JsonValue info_ GUARDED_BY(infoMutex_);
  // Raised after each change, under infoMutex_.
  std::atomic<std::uint64_t> infoVersion_{0};
};

}  // namespace kelto::platform
