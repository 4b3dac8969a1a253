#include "detection/ExitVisitPlaceDataCollector.h"

#include <string>
#include <utility>

#include "api/PlaceArchives.h"
#include "foundation/LibraryQueue.h"
#include "foundation/ILocationManager.h"
#include "foundation/IRunnerContext.h"
#include "foundation/Tracer.h"
#include "scheduling/WakeLock.h"
#include "sensing/IVisitDetector.h"
#include "sensing/VisitCallbackParams.h"
#include "state/IStateManager.h"

namespace kelto {

ExitVisitPlaceDataCollector::ExitVisitPlaceDataCollector(
    std::shared_ptr<EnterVisitPlaceDataCollector> enterVisitPlaceDataCollector)
    : enterVisitPlaceDataCollector_(enterVisitPlaceDataCollector ? std::move(enterVisitPlaceDataCollector)
                                                                 : std::make_shared<EnterVisitPlaceDataCollector>()) {}

namespace {
// Every line the collector writes names it: the name is built when the client changes, not per line.
std::string describe(const std::string& client) {
  return std::string(ExitVisitPlaceDataCollector::kClassName) + ":" + client;
}
}  // namespace

const std::string& ExitVisitPlaceDataCollector::description() const { return description_; }

void ExitVisitPlaceDataCollector::start(const std::shared_ptr<VisitPlaceDetectorStartBag>& bag) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (!bag) return;
  auto self = shared_from_this();
  const auto& context = bag->runnerContext();
  stateManager_ = bag->stateManager();
  visitDetector_ = context ? context->visitDetector() : nullptr;
  transitionOccuredCallback_ = bag->transitionOccuredCallback();
  description_ = describe(bag->outerLogSource());
  locationManager_ = context ? context->locationManager() : nullptr;
  restoreState();
  std::weak_ptr<ExitVisitPlaceDataCollector> weakSelf = self;
  enterVisitPlaceDataCollector_->start(
      bag->cloneWithNewTransitionCallback([weakSelf](const std::shared_ptr<PlaceTransitionArgs>& args) {
        if (auto collector = weakSelf.lock()) collector->onEnteredPlace(args);
      }));
  // After the arrival collector: of one visit's two listeners it hears first.
  if (visitDetector_) visitDetector_->sendVisitNotificationsTo(self);
}

void ExitVisitPlaceDataCollector::onEnteredPlace(const std::shared_ptr<PlaceTransitionArgs>& args) {
  lastPlacesEntered_ = args ? args->places() : std::vector<std::shared_ptr<Place>>{};
  if (stateManager_) stateManager_->saveArrayValue(kClassName, kLastPlacesEnteredKey, lastPlacesEntered_);
}

void ExitVisitPlaceDataCollector::visitOccured(const std::shared_ptr<VisitCallbackParams>& params) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (!params || params->type() != VisitType::Departure) return;
  auto self = shared_from_this();
  // Copied: the callback may stop this collector, which clears both.
  VisitPlaceDetectorStartBag::TransitionCallback callback = transitionOccuredCallback_;
  std::shared_ptr<ILocationManager> locationManager = locationManager_;
  if (callback && locationManager) {
    auto args = std::make_shared<PlaceTransitionArgs>(lastPlacesEntered_, ConfidenceLevel::Medium);
    WakeLock::run(locationManager, [&callback, &args] { callback(args); });
  }
  clearEnteredPlaces();
}

void ExitVisitPlaceDataCollector::stop() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();
  if (auto detector = std::move(visitDetector_)) detector->stopSendingVisitNotitifcationsTo(self);
  visitDetector_.reset();
  enterVisitPlaceDataCollector_->stop();
  clearEnteredPlaces();
  locationManager_.reset();
  stateManager_.reset();
  transitionOccuredCallback_ = nullptr;
  description_ = describe("NotStarted");
}

void ExitVisitPlaceDataCollector::restoreState() {
  lastPlacesEntered_.clear();
  if (!stateManager_) return;
  registerPlaceArchiveClasses();
  // Only places are ever stored here; anything else under the key is skipped.
  lastPlacesEntered_ = stateManager_->getArrayValue(kClassName, kLastPlacesEnteredKey).valuesAs<Place>();
  // No arrival finds more places than a trigger holds; a longer list is damage, and each place
  // of it would reach the delegate at the next departure.
  if (lastPlacesEntered_.size() > kMaxPlacesEntered) {
    Tracer::logError(kClassName, "restoreState",
                     "kept the first " + std::to_string(kMaxPlacesEntered) + " of " +
                         std::to_string(lastPlacesEntered_.size()) + " stored places entered, dropped the rest");
    lastPlacesEntered_.resize(kMaxPlacesEntered);
  }
}

void ExitVisitPlaceDataCollector::clearEnteredPlaces() {
  lastPlacesEntered_.clear();
  if (stateManager_) stateManager_->removeValue(kClassName, kLastPlacesEnteredKey);
}

}  // namespace kelto
