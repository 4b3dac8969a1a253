#pragma once

#include <memory>

#include "foundation/KeyedList.h"

namespace kelto {

class IEasyScheduler;
class OneTimeAlarm;
class TimeWindowRunner;

// The started window runners of one process graph and the one alarm at the next hour edge that
// they share (one alarm, not one per recipe, on the scheduler). The graph makes it; runners reach
// it through their context. Make it with std::make_shared. Touched only on the library's queue,
// so it needs no lock.
class HourEdges : public std::enable_shared_from_this<HourEdges> {
 public:
  // Arms the alarm on the scheduler when none is armed yet.
  void add(const std::shared_ptr<TimeWindowRunner>& runner, const std::shared_ptr<IEasyScheduler>& scheduler);
  // Stops the alarm once no runner is left.
  void remove(const TimeWindowRunner* runner);

 private:
  void arm(const std::shared_ptr<IEasyScheduler>& scheduler);
  void rang(const std::shared_ptr<OneTimeAlarm>& alarm);

  // Keyed by the runner, so a start or a stop among thousands costs no walk of the others.
  KeyedList<const TimeWindowRunner*, std::weak_ptr<TimeWindowRunner>> runners_;
  std::shared_ptr<OneTimeAlarm> alarm_;
  std::shared_ptr<IEasyScheduler> scheduler_;
};

}  // namespace kelto
