#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kelto/JsonValue.h"
#include "kelto/PlatformConfig.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/PlatformBackends.h"
#include "platform/Sync.h"

namespace kelto::platform {

// The one process-wide holder of the platform's backends. Configure it before the first use of
// the library; the first call of instance() fixes it. It is never destroyed, so worker threads
// can never outlive it at exit.
class Platform {
 public:
  static Platform& instance();

  // Installs the configuration for the process. Refused (false, with an error line) once the
  // platform is in use.
  static bool configure(PlatformConfig config);
  // Changes the internal seams the platform will be built with (the harness's virtual clock, a
  // test's transport). Refused like configure once the platform is in use.
  static bool configureBackends(const std::function<void(PlatformBackends&)>& change);
  static bool isFixed();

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

 private:
  Platform(PlatformConfig config, PlatformBackends backends);

  PlatformConfig config_;
  PlatformBackends backends_;
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<MainQueue> mainQueue_;
  std::string documentsDirectory_;
  std::string applicationDirectory_;
  mutable Mutex infoMutex_;
  JsonValue info_ GUARDED_BY(infoMutex_);
};

}  // namespace kelto::platform
