#pragma once

#include <memory>
#include <vector>

#include "kelto/ConditionalElement.h"
#include "kelto/Export.h"
#include "kelto/JsonValue.h"
#include "kelto/TransitionType.h"

namespace kelto {

// When a recipe may fire: one place trigger and an ordered list of conditions. Built by the
// FireTrigger builders.
class KELTO_API Trigger {
 public:
  TransitionType transitionType() const { return transitionType_; }
  TriggerType triggerType() const { return triggerType_; }
  const std::vector<std::shared_ptr<ConditionalElement>>& conditionalElements() const { return conditionalElements_; }

  // The place trigger's details plus "conditions" when there are any; built at the first read
  // and kept. Safe from any thread.
  JsonValue details() const;
  // Replaces the kept details; the next read, and the recipe built over the trigger, see the
  // replacement. The place trigger's own details, which its records carry, stay.
  void setDetails(JsonValue details);

 private:
  friend class ModelAccess;
  struct Parts;

  Trigger(std::shared_ptr<Parts> parts, std::vector<std::shared_ptr<ConditionalElement>> conditions);

  const std::shared_ptr<Parts> parts_;
  const TransitionType transitionType_;
  const TriggerType triggerType_;
  const std::vector<std::shared_ptr<ConditionalElement>> conditionalElements_;
};

}  // namespace kelto
