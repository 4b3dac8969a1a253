#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "kelto/ConditionalElement.h"
#include "kelto/JsonValue.h"
#include "kelto/Trigger.h"

namespace kelto {

class IConditionalElementInternal;
class ITriggerInternal;

// The members of the recipe model that only the library uses: the place trigger behind a Trigger,
// the engine object behind a condition, and the ways to build them. A host never sees these;
// the builders and the engine reach them here.
class ModelAccess {
 public:
  using InternalFactory = std::function<std::shared_ptr<IConditionalElementInternal>()>;

  ModelAccess() = delete;

  // A trigger over a place trigger and its conditions, in order (a missing condition is dropped
  // with a line).
  static std::shared_ptr<Trigger> makeTrigger(std::shared_ptr<ITriggerInternal> internalTrigger,
                                              std::vector<std::shared_ptr<ConditionalElement>> conditions = {});
  static const std::shared_ptr<ITriggerInternal>& toTriggerInternal(const Trigger& trigger);
  // The place trigger when it is of that kind, else nothing. Needs the kind's full declaration.
  template <class T>
  static std::shared_ptr<T> convertToTrigger(const Trigger& trigger) {
    return std::dynamic_pointer_cast<T>(toTriggerInternal(trigger));
  }

  // A condition whose engine objects the factory makes; the first one made describes it.
  static std::shared_ptr<ConditionalElement> makeConditionalElement(InternalFactory makeInternal);
  // The engine object that describes the condition.
  static const std::shared_ptr<IConditionalElementInternal>& internalModifier(const ConditionalElement& condition);
  // A new engine object for one more runner chain.
  static std::shared_ptr<IConditionalElementInternal> makeInternalModifier(const ConditionalElement& condition);
};

}  // namespace kelto
