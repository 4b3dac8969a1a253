#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "kelto/Region.h"
#include "foundation/ILocationCallback.h"

namespace kelto {

class IRunnerContext;
class Location;

// One reading judged against the regions of a farther-than trigger.
class FartherThanAllRegionsArgs {
 public:
  explicit FartherThanAllRegionsArgs(bool allRegionsAreFarther) : allRegionsAreFarther_(allRegionsAreFarther) {}
  // True when the reading lies outside every region.
  bool allRegionsAreFarther() const { return allRegionsAreFarther_; }

 private:
  const bool allRegionsAreFarther_;
};

// Hears every significant-change reading and every reading the location manager hands its passive
// listeners (it never asks for positioning itself) and judges each against the regions, read anew
// at each reading. Make it with std::make_shared. Runs on the library's queue.
class FartherThanAllRegionsDetector final : public ILocationCallback,
                                            public std::enable_shared_from_this<FartherThanAllRegionsDetector> {
 public:
  using RegionSource = std::function<std::vector<std::shared_ptr<Region>>()>;
  using OnDetectionUpdate = std::function<void(const std::shared_ptr<FartherThanAllRegionsArgs>&)>;

  FartherThanAllRegionsDetector();

  // Subscribes to the significant-change manager and to the location manager's passive readings.
  void start(RegionSource regions, std::shared_ptr<IRunnerContext> runnerContext, OnDetectionUpdate onDetectionUpdate);
  // Unsubscribes (when started) and forgets the closures and the context.
  void stop();

  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) override;

  // True when the region does not hold the location (its boundary holds it).
  bool checkRegion(const Region& region, const Location& location) const;

 private:
  OnDetectionUpdate onDetectionUpdate_;
  RegionSource regions_;
  std::shared_ptr<IRunnerContext> runnerContext_;
};

}  // namespace kelto
