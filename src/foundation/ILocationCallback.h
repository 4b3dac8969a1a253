#pragma once

#include <memory>

namespace kelto {

class LocationChangedArgs;

// The consumer's side of the location exchange. Consumers are told apart by object identity:
// two requests or listener entries belong to the same consumer exactly when they point at the
// same object. Called on the library's serial queue, one call per reading.
class ILocationCallback {
 public:
  virtual ~ILocationCallback() = default;
  virtual void onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) = 0;
};

}  // namespace kelto
