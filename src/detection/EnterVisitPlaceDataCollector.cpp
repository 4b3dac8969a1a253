#include "detection/EnterVisitPlaceDataCollector.h"

#include <string>
#include <utility>

#include "foundation/LibraryQueue.h"
#include "foundation/IRunnerContext.h"
#include "foundation/NotificationSender.h"
#include "foundation/Tracer.h"
#include "scheduling/WakeLock.h"
#include "sensing/IVisitDetector.h"
#include "sensing/TimedLocationPuller.h"
#include "sensing/VisitCallbackParams.h"

namespace kelto {

EnterVisitPlaceDataCollector::EnterVisitPlaceDataCollector() = default;

namespace {
// Every line the collector writes names it: the name is built when the client changes, not per line.
std::string describe(const std::string& client) {
  return std::string(EnterVisitPlaceDataCollector::kClassName) + ":" + client;
}
}  // namespace

const std::string& EnterVisitPlaceDataCollector::description() const { return description_; }

void EnterVisitPlaceDataCollector::notify(const char* body) { NotificationSender::send(runnerContext_, body); }

void EnterVisitPlaceDataCollector::start(const std::shared_ptr<VisitPlaceDetectorStartBag>& bag) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();
  if (isStarted_) {
    Tracer::log(kClassName, "start", "not stopped");
    // A second start is a restart: the old subscription, pull and wake lock are released before
    // their members are overwritten.
    stop();
  } else {
    Tracer::log(kClassName, "start");
  }
  // Comes after the stop above, so starting with a null bag leaves the collector stopped.
  if (!bag) return;
  isStarted_ = true;
  const auto& context = bag->runnerContext();
  wakeLock_ = std::make_shared<WakeLock>(context ? context->locationManager() : nullptr);
  visitDetector_ = context ? context->visitDetector() : nullptr;
  placeDetectionStrategy_ = bag->placeDetectionStrategy();
  transitionOccuredCallback_ = bag->transitionOccuredCallback();
  description_ = describe(bag->outerLogSource());
  runnerContext_ = context;
  timedLocationPuller_ = std::make_shared<TimedLocationPuller>(bag->timeToPullLocation(), bag->accuracyOfLocation());
  // Subscribing comes last, so an arrival delivered from within this call would find the strategy,
  // puller and callback in place.
  if (visitDetector_) visitDetector_->sendVisitNotificationsTo(self);
}

void EnterVisitPlaceDataCollector::visitOccured(const std::shared_ptr<VisitCallbackParams>& params) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (!params || params->type() != VisitType::Arrival) return;
  auto self = shared_from_this();
  notify("Checking for places around you.");
  latestArrivalCallbackParams_ = params;
  // Copied: the strategy may answer at once, and its answer may stop this collector.
  std::shared_ptr<IPlaceDetectionStrategy> strategy = placeDetectionStrategy_;
  if (!strategy) return;
  strategy->visitOccurred(
      std::make_shared<VisitLocationPullerArgs>(params, std::vector<std::shared_ptr<LocationChangedArgs>>{}),
      [self](const std::shared_ptr<PlaceDetectionStrategyResult>& result) {
        self->firstLevelArrivalDetection(result);
      });
}

void EnterVisitPlaceDataCollector::firstLevelArrivalDetection(
    const std::shared_ptr<PlaceDetectionStrategyResult>& result) {
  auto self = shared_from_this();
  const auto& answer = result ? result : PlaceDetectionStrategyResult::emptyResult();
  if (answer->confidence() == ConfidenceLevel::High) {
    Tracer::log(description(), "confidence level high after visit, calling onDetected");
    notify("No matching places found around you.");
    placesDetected(answer);
    return;
  }
  Tracer::log(description(), "confidence level NOT high after visit, pulling location after arrival");
  std::shared_ptr<TimedLocationPuller> puller = timedLocationPuller_;
  if (!runnerContext_ || !puller) return;
  std::weak_ptr<EnterVisitPlaceDataCollector> weakSelf = self;
  puller->start(runnerContext_, [weakSelf](std::vector<std::shared_ptr<LocationChangedArgs>> readings) {
    if (auto collector = weakSelf.lock()) collector->onTimedLocationPullComplete(std::move(readings));
  });
}

// The readings are the pull's own copy, handed on rather than copied once more for each recipe.
void EnterVisitPlaceDataCollector::onTimedLocationPullComplete(
    std::vector<std::shared_ptr<LocationChangedArgs>> readings) {
  auto self = shared_from_this();
  Tracer::log(description(), "onTimedLocationPullComplete");
  if (!latestArrivalCallbackParams_) return;
  if (wakeLock_) wakeLock_->start();
  std::shared_ptr<IPlaceDetectionStrategy> strategy = placeDetectionStrategy_;
  if (!strategy) return;
  strategy->moreAccurateLocationPulled(
      std::make_shared<VisitLocationPullerArgs>(latestArrivalCallbackParams_, std::move(readings)),
      [self](const std::shared_ptr<PlaceDetectionStrategyResult>& result) {
        self->placesDetectedWithWakeLock(result);
      });
}

void EnterVisitPlaceDataCollector::placesDetectedWithWakeLock(
    const std::shared_ptr<PlaceDetectionStrategyResult>& result) {
  auto self = shared_from_this();
  placesDetected(result);
  // Read again: the report may have stopped this collector, which releases and drops the lock.
  if (wakeLock_) wakeLock_->stop();
}

void EnterVisitPlaceDataCollector::placesDetected(const std::shared_ptr<PlaceDetectionStrategyResult>& result) {
  auto self = shared_from_this();
  const auto& answer = result ? result : PlaceDetectionStrategyResult::emptyResult();
  const std::size_t count = answer->places().size();
  if (count == 0) {
    notify("No matching places found around you.");
    Tracer::log(description(), "onDetected", "no places found");
  } else {
    Tracer::log(description(), "onDetected", "places found");
    NotificationSender::send(runnerContext_, "Found " + std::to_string(count) + " matching places around you.");
  }
  Tracer::log(description(), "fireTriggerOnLastPlaceEntered");
  // Copied because the callback may call stop, which clears the member and would destroy the
  // function while it runs. It is called for an empty result too, so the receiver also learns that
  // nothing was found.
  VisitPlaceDetectorStartBag::TransitionCallback callback = transitionOccuredCallback_;
  if (callback) callback(std::make_shared<PlaceTransitionArgs>(answer->places(), answer->confidence()));
}

void EnterVisitPlaceDataCollector::stop() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();
  Tracer::log(kClassName, "stop");
  isStarted_ = false;
  // Moving the pointer out empties the member before the call, while the local keeps the puller
  // alive until its stop returns. The detector and the wake lock are released in the same way.
  if (auto puller = std::move(timedLocationPuller_)) puller->stop();
  timedLocationPuller_.reset();
  if (auto detector = std::move(visitDetector_)) detector->stopSendingVisitNotitifcationsTo(self);
  visitDetector_.reset();
  if (auto lock = std::move(wakeLock_)) lock->stop();
  wakeLock_.reset();
  placeDetectionStrategy_.reset();
  transitionOccuredCallback_ = nullptr;
  description_ = describe("NotStarted");
  runnerContext_.reset();
  latestArrivalCallbackParams_.reset();
}

}  // namespace kelto
