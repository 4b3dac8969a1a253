#include "kelto/Trigger.h"

#include <string>

#include "foundation/CachedDetails.h"
#include "foundation/Tracer.h"
#include "recipe/ITriggerInternal.h"
#include "recipe/ModelAccess.h"

namespace kelto {

namespace {

constexpr const char* kSource = "Trigger";

// A missing condition cannot be asked; it is dropped once here, with a line, so no chain and no
// details ever reach for it.
std::vector<std::shared_ptr<ConditionalElement>> withoutMissing(std::vector<std::shared_ptr<ConditionalElement>> list) {
  std::vector<std::shared_ptr<ConditionalElement>> kept;
  kept.reserve(list.size());
  for (auto& condition : list) {
    if (condition) kept.push_back(std::move(condition));
  }
  if (kept.size() != list.size()) {
    Tracer::logError(kSource, "init", "dropped " + std::to_string(list.size() - kept.size()) + " missing condition(s)");
  }
  return kept;
}

}  // namespace

struct Trigger::Parts {
  explicit Parts(std::shared_ptr<ITriggerInternal> trigger) : internalTrigger(std::move(trigger)) {}
  const std::shared_ptr<ITriggerInternal> internalTrigger;
  CachedDetails details;
};

Trigger::Trigger(std::shared_ptr<Parts> parts, std::vector<std::shared_ptr<ConditionalElement>> conditions)
    : parts_(std::move(parts)),
      transitionType_(parts_->internalTrigger ? parts_->internalTrigger->transitionType() : TransitionType::Enter),
      triggerType_(parts_->internalTrigger ? parts_->internalTrigger->type() : TriggerType::Personal),
      conditionalElements_(withoutMissing(std::move(conditions))) {}

JsonValue Trigger::details() const {
  return parts_->details.get([this] {
    const auto& internalTrigger = parts_->internalTrigger;
    JsonValue built = internalTrigger ? internalTrigger->details() : JsonValue::object();
    if (!built.isObject()) built = JsonValue::object();
    if (!conditionalElements_.empty()) {
      JsonValue conditions = JsonValue::array();
      for (const auto& condition : conditionalElements_) conditions.push(condition->details());
      built.set("conditions", std::move(conditions));
    }
    return built;
  });
}

std::shared_ptr<Trigger> ModelAccess::makeTrigger(std::shared_ptr<ITriggerInternal> internalTrigger,
                                                  std::vector<std::shared_ptr<ConditionalElement>> conditions) {
  return std::shared_ptr<Trigger>(
      new Trigger(std::make_shared<Trigger::Parts>(std::move(internalTrigger)), std::move(conditions)));
}

const std::shared_ptr<ITriggerInternal>& ModelAccess::toTriggerInternal(const Trigger& trigger) {
  return trigger.parts_->internalTrigger;
}

void ModelAccess::setDetails(const Trigger& trigger, JsonValue details) { trigger.parts_->details.set(std::move(details)); }

}  // namespace kelto
