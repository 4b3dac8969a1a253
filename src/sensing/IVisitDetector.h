#pragma once

#include <memory>

#include "sensing/VisitCallback.h"

namespace kelto {

// The platform's visit monitoring as the library's visit notifications. The first listener
// starts it, the removal that leaves no listener stops it.
class IVisitDetector {
 public:
  virtual ~IVisitDetector() = default;
  virtual bool isRunning() const = 0;
  // Appends the listener (the same object may be added twice and is then called twice).
  virtual void sendVisitNotificationsTo(std::shared_ptr<VisitCallback> callback) = 0;
  // Removes every entry of that object.
  virtual void stopSendingVisitNotitifcationsTo(const std::shared_ptr<VisitCallback>& callback) = 0;
  // Stops monitoring and leaves the listener list as it is.
  virtual void stop() = 0;
};

}  // namespace kelto
