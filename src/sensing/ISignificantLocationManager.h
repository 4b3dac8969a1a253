#pragma once

#include <memory>

#include "foundation/ILocationCallback.h"

namespace kelto {

// Significant location changes, handed to each client as a reading marked significant.
// The first client starts monitoring, the removal that leaves no client stops it.
class ISignificantLocationManager {
 public:
  virtual ~ISignificantLocationManager() = default;
  virtual bool isRunning() const = 0;
  // Appends the client (the same object may be added twice and is then called twice).
  virtual void addCallback(std::shared_ptr<ILocationCallback> callback) = 0;
  // Removes every entry of that object.
  virtual void removeCallback(const std::shared_ptr<ILocationCallback>& callback) = 0;
  // Stops monitoring and leaves the client list as it is.
  virtual void stop() = 0;
};

}  // namespace kelto
