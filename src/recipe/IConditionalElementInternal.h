#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kelto/JsonValue.h"

namespace kelto {

class IRunnerContext;

// The engine's side of a condition. Runs on the library's queue.
class IConditionalElementInternal {
 public:
  using OnEvaluated = std::function<void(bool)>;

  virtual ~IConditionalElementInternal() = default;
  // Starts one evaluation; the answer comes later, exactly once, on the library's queue.
  virtual void validate(const std::shared_ptr<IRunnerContext>& runnerContext, OnEvaluated onEvaluated) = 0;
  // Ends the pending work of the condition.
  virtual void stop() = 0;
  // Names the condition in log lines.
  virtual std::string desc() const = 0;
  // Describes the condition for event records.
  virtual JsonValue details() const = 0;
};

}  // namespace kelto
