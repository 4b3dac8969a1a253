#pragma once

#include <memory>

#include "foundation/ILocationCallback.h"
#include "foundation/LocationRequest.h"

namespace kelto {

// The library's one source of continuous positions. Requesters start positioning at the finest
// accuracy any of them asks for; passive listeners only hear what positioning produces for others.
// Safe to call from any thread; readings reach every client on the library's serial queue.
class ILocationManager : public ILocationCallback {
 public:
  // Replaces any request of the same callback object, then retunes positioning.
  virtual void requestLocationUpdatesWith(std::shared_ptr<LocationRequest> request) = 0;
  // Drops the callback's request (if any), then retunes positioning; with none left it stops.
  virtual void removeLocationUpdatesFor(const std::shared_ptr<ILocationCallback>& callback) = 0;
  // Adds a passive listener unless that object already listens. Starts nothing.
  virtual void sendLocationUpdatesTo(std::shared_ptr<ILocationCallback> callback) = 0;
  virtual void stopSendingLocationUpdatesTo(const std::shared_ptr<ILocationCallback>& callback) = 0;
  // Drops every request and stops positioning; listeners stay.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
};

}  // namespace kelto
