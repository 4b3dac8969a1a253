#pragma once

#include <functional>

namespace kelto {

// The engine's work belongs to the library's serial queue. Alarms ring on whatever thread runs the
// scheduler's check, so a ring is handed over with runOnLibraryQueue before it touches a runner.
struct LibraryQueue {
  LibraryQueue() = delete;

  static bool isCurrent();
  // Runs the block now when already on the library's queue, otherwise queues it there.
  static void run(std::function<void()> block);
};

}  // namespace kelto
