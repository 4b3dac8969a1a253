#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "kelto/LocationPlatform.h"
#include "sensing/ISignificantLocationManager.h"

namespace kelto {

// Significant location changes over its own platform manager. Make it with std::make_shared:
// the platform manager holds it weakly as its delegate while it runs.
class SignificantLocationManager : public ISignificantLocationManager,
                                   public PlatformLocationManagerDelegate,
                                   public std::enable_shared_from_this<SignificantLocationManager> {
 public:
  // Starts nothing: no delegate is set and no permission is asked for.
  explicit SignificantLocationManager(std::shared_ptr<PlatformLocationManager> manager);

  bool isRunning() const override;
  void addCallback(std::shared_ptr<ILocationCallback> callback) override;
  void removeCallback(const std::shared_ptr<ILocationCallback>& callback) override;
  void start();
  void stop() override;

  std::size_t callbackCount() const;

  // Platform delegate.
  void didChangeAuthorizationStatus(PlatformLocationManager& manager, AuthorizationStatus status) override;
  void didUpdateLocations(PlatformLocationManager& manager, const std::vector<PlatformPosition>& locations) override;
  void didFailWithError(PlatformLocationManager& manager, const SensorError& error) override;
  void didFinishDeferredUpdatesWithError(PlatformLocationManager& manager,
                                         const std::optional<SensorError>& error) override;
  void didPauseLocationUpdates(PlatformLocationManager& manager) override;
  void didResumeLocationUpdates(PlatformLocationManager& manager) override;

 private:
  void startLocked();
  void stopLocked();
  void authorizationDecision(PlatformLocationManager& manager, AuthorizationStatus status);
  void handleBatch(const std::vector<PlatformPosition>& locations);
  void printDetails(const PlatformPosition& location) const;

  const std::shared_ptr<PlatformLocationManager> mgr_;
  // Serialises start, stop and the client changes that lead to them; m_ guards the fields and is
  // never held across a call out.
  // Recursive, so a backend that reports back on the calling thread cannot lock itself out.
  std::recursive_mutex tuning_;
  mutable std::mutex m_;
  std::vector<std::shared_ptr<ILocationCallback>> callbacks_;
  bool running_ = false;
};

}  // namespace kelto
