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
  explicit AtomicCounter32(std::int32_t start = 0) : value_(start) {}
  // Wraps around like the platform's 32-bit atomic increment instead of overflowing.
  std::int32_t increment() {
    const auto previous = static_cast<std::uint32_t>(value_.fetch_add(1, std::memory_order_relaxed));
    return static_cast<std::int32_t>(previous + 1u);
  }
  std::int32_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int32_t> value_{0};
};

}  // namespace kelto::platform
