#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/TriggerRunnerFireArgs.h"
#include "engine/TriggerRunnerState.h"

namespace kelto {

class IRunnerContext;
class IStateManager;

// Every trigger runner. A runner is Started from its start to its stop and calls the fire
// callback only in between; a start while Started is ignored. Runs on the library's queue.
class ITriggerRunner {
 public:
  using FireCallback = std::function<void(const std::shared_ptr<TriggerRunnerFireArgs>&)>;

  virtual ~ITriggerRunner() = default;
  virtual TriggerRunnerState state() const = 0;
  // Names the runner in log lines and event details.
  virtual std::string desc() const = 0;
  virtual void start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
                     std::shared_ptr<IStateManager> stateManager) = 0;
  // Stops watching and forgets the callback and the context.
  virtual void stop() = 0;
};

}  // namespace kelto
