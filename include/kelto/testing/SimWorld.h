#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "kelto/Export.h"
#include "kelto/PlatformConfig.h"
#include "kelto/testing/SimulatedLocationPlatform.h"
#include "kelto/testing/SimulatedMotion.h"
#include "kelto/testing/VirtualClock.h"

namespace kelto::platform {

// Installs the simulated platform over a fresh temporary directory and drives virtual time.
// Create it before anything touches the library in the process. Its destruction ends the
// library's use of the simulated platform, so worlds may follow one another in one process, each
// starting from nothing stored (recipes registered in one are gone in the next).
class KELTO_API SimWorld {
 public:
  struct Options {
    // 2026-03-02 08:00:00 UTC, a Monday.
    Date start = 1772438400.0;
    // An existing data directory to reuse (a relaunch over the same installation); it is kept.
    std::string dataDirectory;
    // Last changes to the configuration before it is installed.
    std::function<void(PlatformConfig&)> configure;

    // Default options with a last change to the configuration.
    static Options withConfig(std::function<void(PlatformConfig&)> change) {
      Options options;
      options.configure = std::move(change);
      return options;
    }
  };

  SimWorld();
  explicit SimWorld(Options options);
  ~SimWorld();
  SimWorld(const SimWorld&) = delete;
  SimWorld& operator=(const SimWorld&) = delete;

  VirtualClock& clock() { return *clock_; }
  Date now() const { return clock_->now(); }

  // The simulated sensors, installed as the platform's location and motion backends (unless the
  // options' configure replaced them).
  SimulatedLocationPlatform& location() { return *location_; }
  SimulatedMotion& motion() { return *motion_; }

  // The data directory (the documents directory is its "Documents" folder).
  const std::string& dataDirectory() const { return dataDirectory_; }
  const std::string& documentsDirectory() const { return documentsDirectory_; }

  // Returns once no queue has work, no timer hand-off is pending, no request is in flight and no
  // timer is already due. False (with an error line) if that does not happen within a generous
  // real-time guard, which means something is stuck.
  bool runUntilIdle();

  // Moves virtual time forward, stopping at each timer that falls due on the way: the clock is set
  // to its date, it fires, and everything runs until idle. Ends at exactly now + seconds.
  void advance(double seconds);
  void advanceTo(Date target);

 private:
  std::shared_ptr<VirtualClock> clock_;
  std::shared_ptr<SimulatedLocationPlatform> location_;
  std::shared_ptr<SimulatedMotion> motion_;
  std::string dataDirectory_;
  std::string documentsDirectory_;
  bool ownsDirectory_ = false;
};

}  // namespace kelto::platform
