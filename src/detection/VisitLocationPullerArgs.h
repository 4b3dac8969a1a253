#pragma once

#include <memory>
#include <vector>

#include "sensing/LocationChangedArgs.h"
#include "sensing/VisitCallbackParams.h"

namespace kelto {

// One visit with the readings pulled after it, in arrival order (none at the first check).
class VisitLocationPullerArgs {
 public:
  VisitLocationPullerArgs(std::shared_ptr<VisitCallbackParams> visitCallbackParams,
                          std::vector<std::shared_ptr<LocationChangedArgs>> locationChangedArgs)
      : visitCallbackParams_(std::move(visitCallbackParams)), locationChangedArgs_(std::move(locationChangedArgs)) {}

  const std::shared_ptr<VisitCallbackParams>& visitCallbackParams() const { return visitCallbackParams_; }
  const std::vector<std::shared_ptr<LocationChangedArgs>>& locationChangedArgs() const { return locationChangedArgs_; }

 private:
  const std::shared_ptr<VisitCallbackParams> visitCallbackParams_;
  const std::vector<std::shared_ptr<LocationChangedArgs>> locationChangedArgs_;
};

}  // namespace kelto
