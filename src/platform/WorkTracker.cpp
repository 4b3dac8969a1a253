#include "platform/WorkTracker.h"

#include <atomic>
#include <chrono>

#include "platform/Sync.h"

namespace kelto::platform {
namespace {
// The count is an atomic, so queuing a block takes no process-wide lock; the mutex is only taken
// by whoever waits for idleness and by the end that brings the count to zero.
struct State {
  std::atomic<std::int64_t> pending{0};
  Mutex m;
  CondVar cv;
};
State& state() {
  static auto* s = new State;
  return *s;
}
}  // namespace

void WorkTracker::begin() { state().pending.fetch_add(1, std::memory_order_relaxed); }

void WorkTracker::end() {
  auto& s = state();
  if (s.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // Taken before notifying, so a waiter between its check and its wait cannot miss this.
    MutexLock lock(&s.m);
    s.cv.notifyAll();
  }
}

std::int64_t WorkTracker::pending() { return state().pending.load(std::memory_order_acquire); }

bool WorkTracker::waitIdle(double timeoutSeconds) {
  auto& s = state();
  MutexLock lock(&s.m);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (s.pending.load(std::memory_order_acquire) != 0) {
    if (!s.cv.waitUntil(s.m, deadline)) return s.pending.load(std::memory_order_acquire) == 0;
  }
  return true;
}

}  // namespace kelto::platform
