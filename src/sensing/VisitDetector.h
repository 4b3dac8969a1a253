#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "kelto/LocationPlatform.h"
#include "sensing/IVisitDetector.h"
#include "sensing/VisitCallbackParams.h"

namespace kelto {

// The platform's visits over its own platform manager. Make it with std::make_shared: the
// platform manager holds it weakly as its delegate while it runs.
class VisitDetector : public IVisitDetector,
                      public PlatformLocationManagerDelegate,
                      public std::enable_shared_from_this<VisitDetector> {
 public:
  // Starts nothing: no delegate is set and no permission is asked for.
  explicit VisitDetector(std::shared_ptr<PlatformLocationManager> manager);

  bool isRunning() const override;
  void sendVisitNotificationsTo(std::shared_ptr<VisitCallback> callback) override;
  void stopSendingVisitNotitifcationsTo(const std::shared_ptr<VisitCallback>& callback) override;
  void start();
  void stop() override;

  std::size_t listenerCount() const;

  // Platform delegate.
  void didChangeAuthorizationStatus(PlatformLocationManager& manager, AuthorizationStatus status) override;
  void didVisit(PlatformLocationManager& manager, const PlatformVisit& visit) override;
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
  void notifyAllListeners(std::shared_ptr<VisitCallbackParams> params);

  const std::shared_ptr<PlatformLocationManager> mgr_;
  // Serialises start, stop and the listener changes that lead to them; m_ guards the fields and
  // is never held across a call out.
  // Recursive, so a backend that reports back on the calling thread cannot lock itself out.
  std::recursive_mutex tuning_;
  mutable std::mutex m_;
  std::vector<std::shared_ptr<VisitCallback>> listeners_;
  bool running_ = false;
};

}  // namespace kelto
