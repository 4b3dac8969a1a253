#include "kelto/Cooldown.h"

#include "platform/ErrorReporting.h"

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
    reportError(errorPtr, kUnknownUnit);
    return nullptr;
  }
  if (frequency == CooldownTimeUnit::Minutes && oncePer < 5) {
    reportError(errorPtr, "Cooldown must be at least 5 minutes");
    return nullptr;
  }
  return std::shared_ptr<Cooldown>(new Cooldown(oncePer, frequency));
}

}  // namespace kelto
