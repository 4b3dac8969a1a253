#include "platform/WorkTracker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelto::platform {
namespace {
// The count is an atomic, so queuing a block takes no process-wide lock; the mutex is only taken
// by whoever waits for idleness and by the end that brings the count to zero.
struct State {
  std::atomic<std::int64_t> pending{0};
  std::mutex m;
  std::condition_variable cv;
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
    std::lock_guard<std::mutex> lock(s.m);
    s.cv.notify_all();
  }
}

std::int64_t WorkTracker::pending() { return state().pending.load(std::memory_order_acquire); }

bool WorkTracker::waitIdle(double timeoutSeconds) {
  auto& s = state();
  std::unique_lock<std::mutex> lock(s.m);
  return s.cv.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                       [&] { return s.pending.load(std::memory_order_acquire) == 0; });
}

}  // namespace kelto::platform
