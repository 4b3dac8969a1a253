#include "platform/WorkTracker.h"

#include <atomic>
#include <chrono>

#include "platform/Sync.h"

namespace kelto::platform {
namespace {
// The count is an atomic, so queuing a block takes no process-wide lock. The mutex is only taken
// by whoever waits for idleness, and by the end that brings the count to zero while someone waits:
// outside the simulation nobody ever does, and a queue going idle after each block (the usual case)
// would otherwise take a process-wide lock and wake nobody every time.
struct State {
  std::atomic<std::int64_t> pending{0};
  std::atomic<int> waiters{0};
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
  // Both sequentially consistent, as in waitIdle: either this end sees the waiter, or the waiter,
  // which counts itself before it reads the count, sees the zero.
  if (s.pending.fetch_sub(1, std::memory_order_seq_cst) == 1 && s.waiters.load(std::memory_order_seq_cst) > 0) {
    // Taken before notifying, so a waiter between its check and its wait cannot miss this.
    MutexLock lock(&s.m);
    s.cv.notifyAll();
  }
}

std::int64_t WorkTracker::pending() { return state().pending.load(std::memory_order_acquire); }

bool WorkTracker::waitIdle(double timeoutSeconds) {
  auto& s = state();
  MutexLock lock(&s.m);
  s.waiters.fetch_add(1, std::memory_order_seq_cst);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  bool idle = true;
  while (s.pending.load(std::memory_order_seq_cst) != 0) {
    if (!s.cv.waitUntil(s.m, deadline)) {
      idle = s.pending.load(std::memory_order_seq_cst) == 0;
      break;
    }
  }
  s.waiters.fetch_sub(1, std::memory_order_relaxed);
  return idle;
}

}  // namespace kelto::platform
