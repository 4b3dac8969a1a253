#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kelto/ConditionalElement.h"
#include "kelto/JsonValue.h"
#include "kelto/TransitionType.h"

namespace kelto {

class ITriggerInternal;
class ITriggerRunner;

// When a recipe may fire: one place trigger and an ordered list of conditions. Built by the
// FireTrigger builders.
class Trigger {
 public:
  Trigger(std::shared_ptr<ITriggerInternal> internalTrigger,
          std::vector<std::shared_ptr<ConditionalElement>> conditions = {});

  TransitionType transitionType() const { return transitionType_; }
  TriggerType triggerType() const { return triggerType_; }
  const std::vector<std::shared_ptr<ConditionalElement>>& conditionalElements() const { return conditionalElements_; }

  // A new runner chain at every call: the place trigger's runner wrapped once per condition,
  // the first condition innermost. Nothing when the place trigger yields no runner.
  std::shared_ptr<ITriggerRunner> createRunner() const;
  // The place trigger's details plus "conditions" when there are any; built at the first read
  // and kept. Safe from any thread.
  JsonValue details() const;
  void setDetails(JsonValue details);
  const std::shared_ptr<ITriggerInternal>& toTriggerInternal() const { return internalTrigger_; }
  // The place trigger when it is of that kind, else nothing. Needs the kind's full declaration.
  template <class T>
  std::shared_ptr<T> convertToTrigger() const {
    return std::dynamic_pointer_cast<T>(internalTrigger_);
  }

 private:
  const std::shared_ptr<ITriggerInternal> internalTrigger_;
  const TransitionType transitionType_;
  const TriggerType triggerType_;
  const std::vector<std::shared_ptr<ConditionalElement>> conditionalElements_;
  mutable std::mutex detailsMutex_;
  mutable std::optional<JsonValue> details_;
};

}  // namespace kelto
