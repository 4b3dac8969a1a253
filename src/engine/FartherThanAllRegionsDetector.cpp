#include "engine/FartherThanAllRegionsDetector.h"

#include <utility>

#include "foundation/LibraryQueue.h"
#include "foundation/ILocationManager.h"
#include "foundation/IRunnerContext.h"
#include "foundation/Tracer.h"
#include "sensing/ISignificantLocationManager.h"
#include "sensing/LocationChangedArgs.h"
#include "sensing/LocationReading.h"

namespace kelto {

namespace {
constexpr const char* kLogSource = "FartherThanAllRegionsDetector";

FartherThanAllRegionsDetector::RegionSource noRegions() {
  return [] { return std::vector<std::shared_ptr<Region>>(); };
}
FartherThanAllRegionsDetector::OnDetectionUpdate noUpdate() {
  return [](const std::shared_ptr<FartherThanAllRegionsArgs>&) {};
}
}  // namespace

FartherThanAllRegionsDetector::FartherThanAllRegionsDetector()
    : onDetectionUpdate_(noUpdate()), regions_(noRegions()) {}

void FartherThanAllRegionsDetector::start(RegionSource regions, std::shared_ptr<IRunnerContext> runnerContext,
                                          OnDetectionUpdate onDetectionUpdate) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  Tracer::log(kLogSource, "start");
  regions_ = regions ? std::move(regions) : noRegions();
  onDetectionUpdate_ = onDetectionUpdate ? std::move(onDetectionUpdate) : noUpdate();
  runnerContext_ = std::move(runnerContext);
  auto self = weak_from_this().lock();
  // Without a context, or when no shared_ptr owns the detector, the closures stay stored but no
  // subscription is made.
  if (!runnerContext_ || !self) return;
  if (auto significant = runnerContext_->significantLocationManager()) significant->addCallback(self);
  if (auto locationManager = runnerContext_->locationManager()) locationManager->sendLocationUpdatesTo(self);
}

void FartherThanAllRegionsDetector::stop() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  Tracer::log(kLogSource, "stop");
  std::shared_ptr<IRunnerContext> context = std::move(runnerContext_);
  runnerContext_.reset();
  auto self = weak_from_this().lock();
  if (context && self) {
    if (auto significant = context->significantLocationManager()) significant->removeCallback(self);
    if (auto locationManager = context->locationManager()) locationManager->stopSendingLocationUpdatesTo(self);
  }
  regions_ = noRegions();
  onDetectionUpdate_ = noUpdate();
}

void FartherThanAllRegionsDetector::onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (!args || !args->reading()) return;
  // Called through a copy, because the source may call stop, which replaces the stored closure
  // while it runs.
  const RegionSource regions = regions_;
  const std::vector<std::shared_ptr<Region>> list = regions();
  // An empty list counts as not farther, and one null or containing region settles it: outside the
  // first but inside the second reports false.
  bool farther = !list.empty();
  for (const auto& region : list) {
    if (!region || !checkRegion(*region, *args->reading())) {
      farther = false;
      break;
    }
  }
  // Sent for each usable reading, not only when the result changes; copied because the listener
  // may call stop.
  const OnDetectionUpdate update = onDetectionUpdate_;
  update(std::make_shared<FartherThanAllRegionsArgs>(farther));
}

bool FartherThanAllRegionsDetector::checkRegion(const Region& region, const Location& location) const {
  return !region.overlaps(location);
}

}  // namespace kelto
