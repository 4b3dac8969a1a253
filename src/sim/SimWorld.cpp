#include "kelto/testing/SimWorld.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/WorkTracker.h"
#include "runtime/ProcessGraph.h"

namespace kelto::platform {

namespace {
constexpr double kStuckGuardSeconds = 60.0;

std::string makeTempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelto-sim-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
  // path of the new directory.
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

// The harness's clock as the platform's clock.
class VirtualClockBackend final : public Clock {
 public:
  explicit VirtualClockBackend(std::shared_ptr<VirtualClock> clock) : clock_(std::move(clock)) {}
  Date now() const override { return clock_->now(); }
  bool isVirtual() const override { return true; }

 private:
  const std::shared_ptr<VirtualClock> clock_;
};
}  // namespace

SimWorld::SimWorld() : SimWorld(Options{}) {}

SimWorld::SimWorld(Options options) {
  if (options.dataDirectory.empty()) {
    dataDirectory_ = makeTempDirectory();
    ownsDirectory_ = true;
  } else {
    dataDirectory_ = options.dataDirectory;
    std::error_code ec;
    std::filesystem::create_directories(dataDirectory_, ec);
  }
  documentsDirectory_ = dataDirectory_ + "/Documents";
  clock_ = std::make_shared<VirtualClock>(options.start);
  location_ = std::make_shared<SimulatedLocationPlatform>();
  motion_ = std::make_shared<SimulatedMotion>();

  PlatformConfig config;
  config.documentsDirectory = documentsDirectory_;
  config.bundleIdentifier = "com.example.simhost";
  config.locationPlatform = location_;
  config.motionPlatform = motion_;
  if (options.configure) options.configure(config);
  const bool backendsTaken = Platform::configureBackends(
      [this](PlatformBackends& backends) { backends.clock = std::make_shared<VirtualClockBackend>(clock_); });
  if (!backendsTaken || !Platform::configure(std::move(config))) {
    std::fprintf(stderr,
                 "SimWorld: the platform was already in use before the simulation was installed "
                 "(a world is built before the library's first use, or after the previous world is gone)\n");
    std::abort();
  }
  // The lower layers driven directly by a test reach the process graph as the library's own
  // entry points would have built it, and the platform's own lines reach the log file.
  ProcessGraph::attach();
  Platform::instance();
}

SimWorld::~SimWorld() {
  runUntilIdle();
  // The simulated sensors and the virtual clock go with the world; the next world starts over a
  // platform of its own, from nothing stored.
  endPlatformUse();
  if (ownsDirectory_) {
    std::error_code ec;
    std::filesystem::remove_all(dataDirectory_, ec);
  }
}

bool SimWorld::runUntilIdle() {
  auto& main = Platform::instance().mainQueue();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStuckGuardSeconds);
  for (;;) {
    // Worked out again on each pass, so the 60 seconds limit the whole call and not each wait. The
    // steady clock measures them because virtual time moves only when it is set.
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !WorkTracker::waitIdle(left)) {
      logLine(LogLevel::Error, "SimWorld.runUntilIdle : work still pending after the real-time guard");
      return false;
    }
    // A fired timer may queue more work, so the loop ends only after a pass that fired none and
    // left nothing pending.
    if (main.fireDueTimers() == 0 && WorkTracker::pending() == 0) return true;
  }
}

void SimWorld::advance(double seconds) { advanceTo(clock_->now() + seconds); }

void SimWorld::advanceTo(Date target) {
  runUntilIdle();
  auto& main = Platform::instance().mainQueue();
  for (;;) {
    auto next = main.nextTimerDate();
    // From time 100 with timers at 105 and 112, advanceTo(110) stops at 105 to fire the first,
    // then ends at 110 with the second still waiting. A timer exactly at the target fires too.
    if (!next || *next > target) break;
    if (*next > clock_->now()) clock_->set(*next);
    runUntilIdle();
  }
  if (target > clock_->now()) clock_->set(target);
  runUntilIdle();
}

}  // namespace kelto::platform
