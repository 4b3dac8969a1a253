#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kelto/JsonValue.h"
#include "kelto/PlatformConfig.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"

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
  static bool isFixed();

  const PlatformConfig& config() const { return config_; }
  Clock& clock() const { return *clock_; }
  MainQueue& mainQueue() { return *mainQueue_; }

  // The documents directory and its parent (the application's data directory).
  const std::string& documentsDirectory() const { return documentsDirectory_; }
  const std::string& applicationDirectory() const { return applicationDirectory_; }

  // The information dictionary is read afresh at every read; a host (or a test) may change it.
  JsonValue infoValue(const std::string& key) const;
  void setInfoValue(const std::string& key, JsonValue value);

 private:
  explicit Platform(PlatformConfig config);

  PlatformConfig config_;
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<MainQueue> mainQueue_;
  std::string documentsDirectory_;
  std::string applicationDirectory_;
  mutable std::mutex infoMutex_;
  JsonValue info_;
};

}  // namespace kelto::platform
