#include "kelto/Trigger.h"

#include <string>

#include "foundation/CachedDetails.h"
#include "foundation/Tracer.h"
#include "recipe/ITriggerInternal.h"
#include "recipe/ModelAccess.h"
#include "recipe/WithoutMissing.h"

namespace kelto {

namespace {

constexpr const char* kSource = "Trigger";

}  // namespace

// Keeps the place trigger's type out of the public header. The pointer is const, so it stays the
// same for the life of the trigger, while details can be replaced.
struct Trigger::Parts {
  explicit Parts(std::shared_ptr<ITriggerInternal> trigger) : internalTrigger(std::move(trigger)) {}
  const std::shared_ptr<ITriggerInternal> internalTrigger;
  CachedDetails details;
};

// The type and transition are read through parts_, so parts_ must be declared before them in the
// class, as members initialise in declaration order. Without a place trigger they fall back to
// Enter and Personal.
Trigger::Trigger(std::shared_ptr<Parts> parts, std::vector<std::shared_ptr<ConditionalElement>> conditions)
    : parts_(std::move(parts)),
      transitionType_(parts_->internalTrigger ? parts_->internalTrigger->transitionType() : TransitionType::Enter),
      triggerType_(parts_->internalTrigger ? parts_->internalTrigger->type() : TriggerType::Personal),
      // A missing condition cannot be asked, so no chain and no details ever reach for one.
      conditionalElements_(withoutMissing(
          std::move(conditions), [](const ConditionalElement&) { return true; }, kSource, "condition(s)")) {}

JsonValue Trigger::details() const {
  return parts_->details.get([this] {
    const auto& internalTrigger = parts_->internalTrigger;
    JsonValue built = internalTrigger ? internalTrigger->details() : JsonValue::object();
    // The place trigger's details can be replaced with another kind of JSON value, and set() below
    // needs an object to add a key to.
    if (!built.isObject()) built = JsonValue::object();
    // The "conditions" key is left out when there are none; otherwise its array follows the order
    // of the list.
    if (!conditionalElements_.empty()) {
      JsonValue conditions = JsonValue::array();
      for (const auto& condition : conditionalElements_) conditions.push(condition->details());
      built.set("conditions", std::move(conditions));
    }
    return built;
  });
}

void Trigger::setDetails(JsonValue details) { parts_->details.set(std::move(details)); }

std::shared_ptr<Trigger> ModelAccess::makeTrigger(std::shared_ptr<ITriggerInternal> internalTrigger,
                                                  std::vector<std::shared_ptr<ConditionalElement>> conditions) {
  return std::shared_ptr<Trigger>(
      new Trigger(std::make_shared<Trigger::Parts>(std::move(internalTrigger)), std::move(conditions)));
}

// Returns a reference into the trigger's parts, so a caller that outlives the trigger must copy
// the pointer.
const std::shared_ptr<ITriggerInternal>& ModelAccess::toTriggerInternal(const Trigger& trigger) {
  return trigger.parts_->internalTrigger;
}

}  // namespace kelto
