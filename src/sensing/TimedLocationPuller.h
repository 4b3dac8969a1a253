#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/ILocationCallback.h"
#include "sensing/LocationChangedArgs.h"

namespace kelto {

class IRunnerContext;
class OneTimeAlarm;

// Asks the location manager for positioning at one accuracy for a limited time and hands the
// readings collected over once: when the time is up, or as soon as maxNumberOfReadings arrived.
// Make it with std::make_shared. Start, stop and the readings belong to the library's serial
// queue; an alarm that rings on another thread is handed over to that queue.
class TimedLocationPuller : public ILocationCallback, public std::enable_shared_from_this<TimedLocationPuller> {
 public:
  using OnTimeHasExpired = std::function<void(std::vector<std::shared_ptr<LocationChangedArgs>>)>;

  TimedLocationPuller(double timeToPullInterval, double accuracy,
                      std::optional<int> maxNumberOfReadings = std::nullopt);

  const double timeToPullInterval;
  const double accuracy;

  // Begins a pull. A pull already running is stopped first (its request and its alarm), so its
  // readings are dropped and its alarm can never cut the new pull short. The closure is called at
  // most once, with the readings in arrival order (possibly none).
  void start(std::shared_ptr<IRunnerContext> runnerContext, OnTimeHasExpired onTimeHasExpired);
  // Ends the running pull without handing anything over; harmless when idle.
  void stop();
  bool isPulling() const { return runnerContext_ != nullptr; }

  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) override;

 private:
  void alarmRang(const std::shared_ptr<OneTimeAlarm>& alarm);
  void handOverThenCleanUp();
  void stopInternal();

  std::optional<OnTimeHasExpired> onTimeHasExpired_;
  std::shared_ptr<IRunnerContext> runnerContext_;
  std::optional<std::vector<std::shared_ptr<LocationChangedArgs>>> locationChangedArgs_;
  std::shared_ptr<OneTimeAlarm> alarm_;
  const std::optional<int> maxNumberOfReadings_;
  // Counts the pulls, so a hand-over whose closure started a new pull leaves that one alone.
  std::uint64_t pull_ = 0;
};

}  // namespace kelto
