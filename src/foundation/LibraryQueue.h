#pragma once

#include <functional>

#include "platform/QueueCheck.h"

namespace kelto {

namespace platform {
class SerialQueue;
}  // namespace platform

// The engine's work belongs to the library's serial queue. Alarms ring on whatever thread runs the
// scheduler's check, so a ring is handed over with runOnLibraryQueue before it touches a runner.
struct LibraryQueue {
  LibraryQueue() = delete;

  static bool isCurrent();
  // The library's serial queue, "brisko:DefaultDispatcher".
  static const platform::SerialQueue& queue();
  // Runs the block now when already on the library's queue, otherwise queues it there.
  static void run(std::function<void()> block);
};

}  // namespace kelto

// States, at an entry point of the engine, that it runs on the library's queue (checked in the
// builds that turn the queue checks on).
#define KELTO_ASSERT_ON_LIBRARY_QUEUE() KELTO_ASSERT_ON_QUEUE(::kelto::LibraryQueue::queue())
