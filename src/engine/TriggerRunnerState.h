#pragma once

namespace kelto {

// Every trigger runner is created Stopped.
enum class TriggerRunnerState : int {
  Started = 0,
  Stopped = 1,
};

}  // namespace kelto
