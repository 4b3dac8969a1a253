#pragma once

#include <memory>

#include "kelto/KeltoSdkError.h"

namespace kelto {

// A daily window of whole hours, both ends inclusive (9 to 17 covers 9:00 to 17:59). A window
// whose start is after its end runs across midnight; equal hours make a one-hour window.
class TimeWindow {
 public:
  // A new window from 0 to 23 at every call.
  static std::shared_ptr<TimeWindow> allDay();
  // Refuses an hour outside 0...23, the start first.
  static std::shared_ptr<TimeWindow> create(int fromHour, int toHour, KeltoSdkErrorPointer* errorPtr = nullptr);

  int from() const { return from_; }
  int to() const { return to_; }

 private:
  TimeWindow(int from, int to) : from_(from), to_(to) {}
  const int from_;
  const int to_;
};

}  // namespace kelto
