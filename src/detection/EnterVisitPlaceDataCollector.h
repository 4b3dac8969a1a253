#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detection/IVisitPlaceDataCollector.h"
#include "sensing/LocationChangedArgs.h"
#include "sensing/VisitCallback.h"

namespace kelto {

class IRunnerContext;
class IVisitDetector;
class TimedLocationPuller;
class VisitCallbackParams;
class WakeLock;

// Turns arrival visits into the places the user entered. The owning runner's strategy makes a
// first check at the arrival; unless that is conclusive (High), accurate readings are pulled for
// the bag's time, and the second check runs on them under a wake lock. The places found, none
// included, go to the transition callback once per arrival. Debug notifications tell a tester
// what happens. Make it with std::make_shared; it runs on the library's queue and takes no lock.
class EnterVisitPlaceDataCollector final : public IVisitPlaceDataCollector,
                                           public VisitCallback,
                                           public std::enable_shared_from_this<EnterVisitPlaceDataCollector> {
 public:
  static constexpr const char* kClassName = "EnterVisitPlaceDataCollector";

  EnterVisitPlaceDataCollector();

  void start(const std::shared_ptr<VisitPlaceDetectorStartBag>& bag) override;
  void stop() override;
  // Acts on arrivals only.
  void visitOccured(const std::shared_ptr<VisitCallbackParams>& params) override;

  // "EnterVisitPlaceDataCollector:" + the client's name, or ":NotStarted" without one.
  const std::string& description() const;
  bool isStarted() const { return isStarted_; }

 private:
  void firstLevelArrivalDetection(const std::shared_ptr<PlaceDetectionStrategyResult>& result);
  void onTimedLocationPullComplete(std::vector<std::shared_ptr<LocationChangedArgs>> readings);
  void placesDetectedWithWakeLock(const std::shared_ptr<PlaceDetectionStrategyResult>& result);
  void placesDetected(const std::shared_ptr<PlaceDetectionStrategyResult>& result);
  void notify(const char* body);

  std::shared_ptr<VisitCallbackParams> latestArrivalCallbackParams_;
  std::shared_ptr<TimedLocationPuller> timedLocationPuller_;
  std::shared_ptr<IVisitDetector> visitDetector_;
  std::shared_ptr<IPlaceDetectionStrategy> placeDetectionStrategy_;
  VisitPlaceDetectorStartBag::TransitionCallback transitionOccuredCallback_;
  std::string description_ = std::string(kClassName) + ":NotStarted";
  std::shared_ptr<IRunnerContext> runnerContext_;
  std::shared_ptr<WakeLock> wakeLock_;
  bool isStarted_ = false;
};

}  // namespace kelto
