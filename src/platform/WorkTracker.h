#pragma once

#include <cstdint>

#include "platform/SimAccess.h"

namespace kelto::platform {

// Counts work that is queued or running anywhere in the platform (queue blocks, timer hand-offs,
// HTTP requests in flight), so the simulation harness can wait until everything has settled.
class KELTO_SIM_ACCESS WorkTracker {
 public:
  static void begin();
  static void end();
  static std::int64_t pending();
  // Blocks until nothing is pending. Returns false when timeoutSeconds of real time pass first.
  static bool waitIdle(double timeoutSeconds);
};

// Marks one unit of work for its lifetime.
class WorkToken {
 public:
  WorkToken() { WorkTracker::begin(); }
  ~WorkToken() {
    if (active_) WorkTracker::end();
  }
  WorkToken(WorkToken&& o) noexcept : active_(o.active_) { o.active_ = false; }
  WorkToken& operator=(WorkToken&& o) noexcept {
    if (this != &o) {
      if (active_) WorkTracker::end();
      active_ = o.active_;
      o.active_ = false;
    }
    return *this;
  }
  WorkToken(const WorkToken&) = delete;
  WorkToken& operator=(const WorkToken&) = delete;

 private:
  bool active_ = true;
};

}  // namespace kelto::platform
