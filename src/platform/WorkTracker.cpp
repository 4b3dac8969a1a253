#include "platform/WorkTracker.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelto::platform {
namespace {
struct State {
  std::mutex m;
  std::condition_variable cv;
  std::int64_t pending = 0;
};
State& state() {
  static auto* s = new State;
  return *s;
}
}  // namespace

void WorkTracker::begin() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.m);
  ++s.pending;
}

void WorkTracker::end() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.m);
  if (--s.pending == 0) s.cv.notify_all();
}

std::int64_t WorkTracker::pending() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.m);
  return s.pending;
}

bool WorkTracker::waitIdle(double timeoutSeconds) {
  auto& s = state();
  std::unique_lock<std::mutex> lock(s.m);
  return s.cv.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return s.pending == 0; });
}

}  // namespace kelto::platform
