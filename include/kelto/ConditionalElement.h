#pragma once

#include <functional>
#include <memory>

#include "kelto/JsonValue.h"

namespace kelto {

class IConditionalElementInternal;

// One condition of a trigger, as built by UsersActivity and UsersLocation.
//
// The engine object behind a condition keeps the state of an evaluation in progress, so every
// runner chain built from one trigger gets engine objects of its own (made by the factory): two
// recipes registered over one trigger never share an answer.
class ConditionalElement {
 public:
  using InternalFactory = std::function<std::shared_ptr<IConditionalElementInternal>()>;

  explicit ConditionalElement(InternalFactory makeInternal);

  // The engine object that describes this condition (the first one the factory made).
  const std::shared_ptr<IConditionalElementInternal>& internalModifier() const { return internalModifier_; }
  // A new engine object for one more runner chain.
  std::shared_ptr<IConditionalElementInternal> makeInternalModifier() const;
  // The engine object's details, asked afresh at every read.
  JsonValue details() const;

 private:
  const InternalFactory makeInternal_;
  const std::shared_ptr<IConditionalElementInternal> internalModifier_;
};

}  // namespace kelto
