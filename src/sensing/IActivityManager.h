#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "kelto/Date.h"
#include "sensing/Activity.h"

namespace kelto {

using ActivityCallback = std::function<void(std::vector<std::shared_ptr<Activity>>)>;

// The platform's motion-activity history for a span of time.
class IActivityManager {
 public:
  virtual ~IActivityManager() = default;
  // Returns at once. The callback runs exactly once, later, on the queue "brisko:ActivityManager",
  // which may run several answers at the same time: callers must not assume their callbacks are
  // serialised. A platform failure answers an empty list.
  virtual void queryActivityStartingFromDate(Date from, Date to, ActivityCallback callback) = 0;
};

}  // namespace kelto
