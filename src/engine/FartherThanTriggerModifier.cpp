// Placeholder until the condition is built: never holds.
#include "engine/FartherThanTriggerModifier.h"

namespace kelto {

FartherThanTriggerModifier::FartherThanTriggerModifier(RegionSource getRegions, JsonValue details)
    : getRegions_(std::move(getRegions)), details_(std::move(details)) {}
void FartherThanTriggerModifier::validate(const std::shared_ptr<IRunnerContext>&, OnEvaluated onEvaluated) {
  if (onEvaluated) onEvaluated(false);
}
void FartherThanTriggerModifier::stop() {}
std::string FartherThanTriggerModifier::desc() const { return "FartherThanTriggerModifier"; }
JsonValue FartherThanTriggerModifier::details() const { return details_; }

}  // namespace kelto
