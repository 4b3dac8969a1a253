#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "kelto/LocationPlatform.h"
#include "places/ObfuscateUtil.h"
#include "sensing/ISignificantLocationManager.h"
#include "sensing/PlatformMonitor.h"

namespace kelto {

class CachedHome;

// Significant location changes over its own platform manager. Make it with std::make_shared:
// the platform manager holds it weakly as its delegate while it runs.
class SignificantLocationManager : public ISignificantLocationManager,
                                   public PlatformMonitor<ILocationCallback>,
                                   public std::enable_shared_from_this<SignificantLocationManager> {
 public:
  // Starts nothing: no delegate is set and no permission is asked for.
  // Records through the sink, each reading rounded against the home the cache keeps.
  SignificantLocationManager(std::shared_ptr<PlatformLocationManager> manager, std::shared_ptr<const EventSink> events,
                             std::shared_ptr<CachedHome> home);

  bool isRunning() const override;
  void addCallback(std::shared_ptr<ILocationCallback> callback) override;
  void removeCallback(const std::shared_ptr<ILocationCallback>& callback) override;
  void start();
  void stop() override;

  std::size_t callbackCount() const;

  // Platform delegate; the other reports are PlatformMonitor's.
  void didUpdateLocations(PlatformLocationManager& manager, const std::vector<PlatformPosition>& locations) override;

 private:
  void startLocked() override;
  void stopLocked() override;
  void startMonitoring(PlatformLocationManager& manager) override;
  void handleBatch(const std::vector<PlatformPosition>& locations);
  void printDetails(const PlatformPosition& location) const;

  const ObfuscateUtil obfuscate_;
};

}  // namespace kelto
