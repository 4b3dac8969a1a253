#pragma once

#include <memory>

#include "recipe/ITriggerInternal.h"

namespace kelto {

// A trigger that fires on every best-accuracy reading, with no place. No builder makes it; code
// that wants it constructs it directly. It has no trigger type of its own and reports Poi.
class TriggerConstantlyTrigger final : public ITriggerInternal {
 public:
  TriggerConstantlyTrigger() = default;

  // A new TriggerConstantlyTriggerRunner at every call.
  std::shared_ptr<ITriggerRunner> createTriggerRunner() const override;
  // {"type": "TriggerConstantlyTrigger"}, a new object at every call.
  JsonValue details() const override;
  TransitionType transitionType() const override { return TransitionType::Enter; }
  TriggerType type() const override { return type_; }

 private:
  const TriggerType type_ = TriggerType::Poi;
};

}  // namespace kelto
