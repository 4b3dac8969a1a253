#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/Sync.h"

namespace kelto::platform {

// What the library keeps for one platform's life (a store over its data directory, objects
// built over its configuration): built at the first use, and built again when a host has ended
// the platform's use and the library is used over a new configuration. Earlier ones are kept,
// never destroyed: a worker thread may still hold one while the process exits. The builder must
// not reach for this same object.
template <class T>
class PerPlatform {
 public:
  explicit PerPlatform(std::function<T*()> make) : make_(std::move(make)) {}
  PerPlatform(const PerPlatform&) = delete;
  PerPlatform& operator=(const PerPlatform&) = delete;

  T& get() {
    (void)Platform::instance();
    const std::uint64_t generation = Platform::generation();
    if (generation_.load(std::memory_order_acquire) == generation) return *value_.load(std::memory_order_acquire);
    MutexLock lock(&m_);
    if (generation_.load(std::memory_order_relaxed) != generation) {
      T* made = make_();
      if (T* previous = value_.load(std::memory_order_relaxed)) retired_.push_back(previous);
      value_.store(made, std::memory_order_release);
      generation_.store(generation, std::memory_order_release);
    }
    return *value_.load(std::memory_order_acquire);
  }

  // The current platform's value if it has been built, without building it (or the platform).
  // Once a new configuration waits for its platform, the ended one's value is not current.
  T* ifBuilt() const {
    const std::uint64_t generation = Platform::currentGeneration();
    if (generation == 0 || generation_.load(std::memory_order_acquire) != generation) return nullptr;
    return value_.load(std::memory_order_acquire);
  }

 private:
  const std::function<T*()> make_;
  Mutex m_;
  std::atomic<T*> value_{nullptr};
  std::atomic<std::uint64_t> generation_{0};
  std::vector<T*> retired_ GUARDED_BY(m_);
};

}  // namespace kelto::platform
