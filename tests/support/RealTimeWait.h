#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kelto {

// Polls a condition for at most `seconds` of real time: only for what runs outside virtual time
// (a real gpsd, a socket on the other side of the test).
inline bool waitFor(const std::function<bool()>& condition, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kelto
