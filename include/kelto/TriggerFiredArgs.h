#pragma once

#include <memory>
#include <vector>

#include "kelto/ConfidenceLevel.h"
#include "kelto/Date.h"
#include "kelto/Export.h"
#include "kelto/Place.h"

namespace kelto {

// One trigger that fired, as the host's delegate sees it. A home place among the places is
// replaced by a copy rounded to three decimals at construction, so the host never receives the
// stored home unrounded; every other place is kept as the very object given, in order.
class KELTO_API TriggerFiredArgs {
 public:
  TriggerFiredArgs(Date timestamp, const std::vector<std::shared_ptr<Place>>& places, ConfidenceLevel confidenceLevel);

  Date timestamp() const { return timestamp_; }
  const std::vector<std::shared_ptr<Place>>& places() const { return places_; }
  ConfidenceLevel confidenceLevel() const { return confidenceLevel_; }

 private:
  const Date timestamp_;
  const std::vector<std::shared_ptr<Place>> places_;
  const ConfidenceLevel confidenceLevel_;
};

}  // namespace kelto
