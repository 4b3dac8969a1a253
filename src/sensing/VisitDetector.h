#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "kelto/LocationPlatform.h"
#include "sensing/IVisitDetector.h"
#include "sensing/PlatformMonitor.h"
#include "sensing/VisitCallbackParams.h"

namespace kelto {

// The platform's visits over its own platform manager. Make it with std::make_shared: the
// platform manager holds it weakly as its delegate while it runs.
class VisitDetector : public IVisitDetector,
                      public PlatformMonitor<VisitCallback>,
                      public std::enable_shared_from_this<VisitDetector> {
 public:
  // Starts nothing: no delegate is set and no permission is asked for.
  // Records through the sink.
  VisitDetector(std::shared_ptr<PlatformLocationManager> manager, std::shared_ptr<const EventSink> events);

  bool isRunning() const override;
  void sendVisitNotificationsTo(std::shared_ptr<VisitCallback> callback) override;
  void stopSendingVisitNotitifcationsTo(const std::shared_ptr<VisitCallback>& callback) override;
  void start();
  void stop() override;

  std::size_t listenerCount() const;

  // Platform delegate; the other reports are PlatformMonitor's.
  void didVisit(PlatformLocationManager& manager, const PlatformVisit& visit) override;
  void didUpdateLocations(PlatformLocationManager& manager, const std::vector<PlatformPosition>& locations) override;

 private:
  void startLocked() override;
  void stopLocked() override;
  void startMonitoring(PlatformLocationManager& manager) override;
  void notifyAllListeners(std::shared_ptr<VisitCallbackParams> params);
};

}  // namespace kelto
