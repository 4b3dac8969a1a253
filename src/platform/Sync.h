#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kelto::platform {

// A recursive monitor: the thread holding it may enter again.
class RecursiveMonitor {
 public:
  void enter() { m_.lock(); }
  void exit() { m_.unlock(); }
  template <class F>
  auto sync(F&& block) -> decltype(block()) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return block();
  }

 private:
  std::recursive_mutex m_;
};

// A signed 32-bit counter incremented atomically; increment() answers the new value.
class AtomicCounter32 {
 public:
  std::int32_t increment() { return value_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::int32_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int32_t> value_{0};
};

}  // namespace kelto::platform
