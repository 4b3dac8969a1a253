#pragma once

#include <utility>

#include "platform/Sync.h"

namespace kelto {

// A recursive monitor: a block running under sync() may call sync() on the same Locker from the
// same thread without blocking; other threads wait their turn.
//
// The lock analysis cannot follow re-entry, so sync() is not annotated as taking the lock; instead
// the blocks given to it say EXCLUSIVE_LOCKS_REQUIRED(locker), and so do the helpers they call,
// which lets members GUARDED_BY(locker) be checked everywhere but at the hand-over itself.
class CAPABILITY("mutex") Locker {
 public:
  Locker() = default;
  Locker(const Locker&) = delete;
  Locker& operator=(const Locker&) = delete;

  // Runs the block under the monitor and answers its value (void blocks answer nothing).
  template <class F>
  auto sync(F&& block) -> decltype(block()) {
    return lock_.sync(std::forward<F>(block));
  }

 private:
  platform::RecursiveMonitor lock_;
};

}  // namespace kelto
