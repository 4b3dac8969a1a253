#include "kelto/Trigger.h"

#include <string>

#include "recipe/IConditionalElementInternal.h"
#include "recipe/ITriggerInternal.h"
#include "engine/TriggerRunnerConditionWrapper.h"
#include "foundation/Tracer.h"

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

Trigger::Trigger(std::shared_ptr<ITriggerInternal> internalTrigger,
                 std::vector<std::shared_ptr<ConditionalElement>> conditions)
    : internalTrigger_(std::move(internalTrigger)),
      transitionType_(internalTrigger_ ? internalTrigger_->transitionType() : TransitionType::Enter),
      triggerType_(internalTrigger_ ? internalTrigger_->type() : TriggerType::Personal),
      conditionalElements_(withoutMissing(std::move(conditions))) {}

std::shared_ptr<ITriggerRunner> Trigger::createRunner() const {
  if (!internalTrigger_) {
    Tracer::logError(kSource, "createRunner", "no place trigger");
    return nullptr;
  }
  std::shared_ptr<ITriggerRunner> runner = internalTrigger_->createTriggerRunner();
  if (!runner) return nullptr;
  // Each chain gets engine conditions of its own: a condition holds the answer of the evaluation
  // in progress, and two recipes over one trigger must never share it.
  for (const auto& condition : conditionalElements_) {
    auto modifier = condition->makeInternalModifier();
    if (!modifier) {
      // A chain without one of its conditions would fire where the host asked it not to.
      Tracer::logError(kSource, "createRunner", "a condition built no engine condition");
      return nullptr;
    }
    runner = std::make_shared<TriggerRunnerConditionWrapper>(std::move(runner), std::move(modifier));
  }
  return runner;
}

JsonValue Trigger::details() const {
  {
    std::lock_guard<std::mutex> lock(detailsMutex_);
    if (details_) return *details_;
  }
  // Built outside the lock: the place trigger and the conditions take locks of their own.
  JsonValue built = internalTrigger_ ? internalTrigger_->details() : JsonValue::object();
  if (!built.isObject()) built = JsonValue::object();
  if (!conditionalElements_.empty()) {
    JsonValue conditions = JsonValue::array();
    for (const auto& condition : conditionalElements_) conditions.push(condition->details());
    built.set("conditions", std::move(conditions));
  }
  std::lock_guard<std::mutex> lock(detailsMutex_);
  if (!details_) details_ = std::move(built);
  return *details_;
}

void Trigger::setDetails(JsonValue details) {
  std::lock_guard<std::mutex> lock(detailsMutex_);
  details_ = std::move(details);
}

}  // namespace kelto
