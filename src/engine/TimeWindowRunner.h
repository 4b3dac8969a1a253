#pragma once

#include <functional>
#include <memory>

#include "kelto/Date.h"
#include "kelto/TimeWindow.h"
#include "foundation/ILocationCallback.h"

namespace kelto {

class HourEdges;
class IRunnerContext;
class OneTimeAlarm;

// Follows whether the current hour lies in a recipe's daily window and tells its owner when
// that changes. The answer is looked at again on every passive reading, at every read, and at
// each hour edge while started, so a window opens on time even when no reading comes. All
// runners started over one context's hour edges share one one-shot alarm at the next hour edge
// (HourEdges). Make it with std::make_shared; it runs on the library's queue and takes no
// lock.
class TimeWindowRunner : public ILocationCallback, public std::enable_shared_from_this<TimeWindowRunner> {
 public:
  using OnTimeWindowChanged = std::function<void()>;

  explicit TimeWindowRunner(std::shared_ptr<TimeWindow> timeWindow);

  // Recomputes first, so a read may call the change handler before it returns.
  bool isWithinTimeWindow();
  // Keeps the handler and the context, listens passively to the context's location manager,
  // arms the hour-edge alarm and reports an edge passed since construction at once.
  void start(std::shared_ptr<IRunnerContext> runnerContext, OnTimeWindowChanged onTimeWindowChanged);
  // Drops the handler, the listener entry, the alarm and the context; the last answer stays.
  void stop();
  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) override;

  const std::shared_ptr<TimeWindow>& timeWindow() const { return timeWindow_; }

  // The window's answer at the library clock's current hour.
  static bool evaluateIsWithinTime(const TimeWindow& timeWindow);
  // The first local hour edge strictly after the instant.
  static Date nextHourEdge(Date after);

  // Called by the shared hour-edge alarm, with the local hour it looked up once for every runner.
  void hourEdgePassed(int hour);

 private:
  void updateIsWithinTimeWindow();
  void updateIsWithinTimeWindow(bool within);

  const std::shared_ptr<TimeWindow> timeWindow_;
  // The window's hours, kept here so a reading reads nothing but this runner.
  const int from_;
  const int to_;
  OnTimeWindowChanged onTimeWindowChanged_;
  std::shared_ptr<IRunnerContext> runnerContext_;
  // Where this runner is listed while started: its context's.
  std::shared_ptr<HourEdges> hourEdges_;
  bool isWithinTimeWindowInternal_;
};

}  // namespace kelto
