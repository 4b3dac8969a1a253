#pragma once

#include <memory>

#include "kelto/TimeWindow.h"

namespace kelto {

// Follows whether the current hour lies in a recipe's daily window and tells its owner when
// that changes.
class TimeWindowRunner : public std::enable_shared_from_this<TimeWindowRunner> {
 public:
  explicit TimeWindowRunner(std::shared_ptr<TimeWindow> timeWindow);

 private:
  const std::shared_ptr<TimeWindow> timeWindow_;
};

}  // namespace kelto
