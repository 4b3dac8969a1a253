// Placeholder until the runner is built.
#include "engine/TimeWindowRunner.h"

namespace kelto {

TimeWindowRunner::TimeWindowRunner(std::shared_ptr<TimeWindow> timeWindow) : timeWindow_(std::move(timeWindow)) {}

}  // namespace kelto
