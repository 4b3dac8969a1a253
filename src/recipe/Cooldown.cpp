#include "kelto/Cooldown.h"

#include "platform/ErrorReporting.h"
#include "engine/CooldownEnforcer.h"
#include "foundation/Tracer.h"

namespace kelto {

namespace {
constexpr const char* kUnknownUnit = "'frequency' must be Testing, Minutes, Hours or Days";
}  // namespace

std::shared_ptr<Cooldown> Cooldown::defaultCooldown() {
  return std::shared_ptr<Cooldown>(new Cooldown(30, CooldownTimeUnit::Minutes));
}

std::shared_ptr<Cooldown> Cooldown::create(int oncePer, CooldownTimeUnit frequency, KeltoSdkErrorPointer* errorPtr) {
  // The text says 0 although 0 is refused; hosts match on it as written.
  if (oncePer < 1 || oncePer > 100) {
    reportError(errorPtr, "'oncePer' must be between 0 and 100");
    return nullptr;
  }
  // Any other value would be taken as that many seconds per unit: a period of nothing, or of
  // centuries, or negative.
  if (!cooldownTimeUnitFromRawValue(rawValue(frequency))) {
    Tracer::logError("Cooldown", "create", kUnknownUnit);
    reportError(errorPtr, kUnknownUnit);
    return nullptr;
  }
  if (frequency == CooldownTimeUnit::Minutes && oncePer < 5) {
    reportError(errorPtr, "Cooldown must be at least 5 minutes");
    return nullptr;
  }
  return std::shared_ptr<Cooldown>(new Cooldown(oncePer, frequency));
}

std::shared_ptr<CooldownEnforcer> Cooldown::createRunner(const std::shared_ptr<Recipe>&,
                                                         const std::shared_ptr<IStateManager>& stateManager) const {
  auto self = std::const_pointer_cast<Cooldown>(weak_from_this().lock());
  // Every cooldown comes from a factory and so is shared; a copy keeps the enforcer correct anyway.
  if (!self) self = std::shared_ptr<Cooldown>(new Cooldown(oncePer_, frequency_));
  return std::make_shared<CooldownEnforcer>(stateManager, std::move(self));
}

}  // namespace kelto
