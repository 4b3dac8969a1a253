#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kelto/KeltoSdkError.h"

namespace kelto {

// A cooldown's unit; the raw value is its length in seconds. Testing makes a period of 0, which
// never blocks.
enum class CooldownTimeUnit : int {
  Testing = 0,
  Minutes = 60,
  Hours = 3600,
  Days = 86400,
};

inline constexpr int rawValue(CooldownTimeUnit unit) { return static_cast<int>(unit); }
std::optional<CooldownTimeUnit> cooldownTimeUnitFromRawValue(int raw);
// n units in seconds.
inline constexpr std::int64_t times(CooldownTimeUnit unit, std::int64_t n) { return n * rawValue(unit); }

// Once per a number of units: after each fire the recipe is blocked for that long.
class Cooldown : public std::enable_shared_from_this<Cooldown> {
 public:
  // A new cooldown of 30 minutes at every call (a recipe built without one gets 5 minutes).
  static std::shared_ptr<Cooldown> defaultCooldown();
  // Refuses a count outside 1...100, then a unit that is none of the four, then fewer than 5
  // minutes.
  static std::shared_ptr<Cooldown> create(int oncePer, CooldownTimeUnit frequency,
                                          KeltoSdkErrorPointer* errorPtr = nullptr);

  int oncePer() const { return oncePer_; }
  CooldownTimeUnit frequency() const { return frequency_; }

 private:
  Cooldown(int oncePer, CooldownTimeUnit frequency) : oncePer_(oncePer), frequency_(frequency) {}
  const int oncePer_;
  const CooldownTimeUnit frequency_;
};

}  // namespace kelto
