#pragma once

#include <memory>
#include <utility>

#include "foundation/ILocationCallback.h"

namespace kelto {

// One consumer's wish for active positioning. The accuracy is in metres in the platform's terms
// (smaller is finer, LocationAccuracy::best is -1). The callback is held strongly, so a consumer
// stays alive while its request is held.
class LocationRequest {
 public:
  LocationRequest(double accuracy, std::shared_ptr<ILocationCallback> callback)
      : desiredAccuracy_(accuracy), locationCallback_(std::move(callback)) {}

  double desiredAccuracy() const { return desiredAccuracy_; }
  const std::shared_ptr<ILocationCallback>& locationCallback() const { return locationCallback_; }

 private:
  const double desiredAccuracy_;
  const std::shared_ptr<ILocationCallback> locationCallback_;
};

}  // namespace kelto
