#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "kelto/Cooldown.h"
#include "kelto/Date.h"
#include "state/IStateManager.h"

namespace kelto {

class IRunnerContext;
class OneTimeAlarm;

// Keeps a recipe from firing more than once per its cooldown period, across relaunches: the last
// satisfied fire is kept in the recipe's state store, shifted by the zone offset as the stored
// format has always been. When a block begins a one-shot alarm looks again at its end; an alarm
// that finds the recipe still blocked (the clock was set back, or the shifted time moved across
// a daylight-saving change) arms again at the last fire time + period, so no block lasts for
// ever. Make it with std::make_shared; it runs on the library's queue and takes no lock.
class CooldownEnforcer : public std::enable_shared_from_this<CooldownEnforcer> {
 public:
  using OnTriggersAllowedStateChanged = std::function<void()>;

  static constexpr const char* kClassName = "CooldownEnforcer";
  static constexpr const char* kLastTriggerFireTimeKey = "lastTriggerFireTime";

  CooldownEnforcer(std::shared_ptr<IStateManager> stateManager, std::shared_ptr<Cooldown> cooldown);
  // With a fire time and an alarm already in hand; the alarm is started at start.
  CooldownEnforcer(std::shared_ptr<IStateManager> stateManager, std::shared_ptr<Cooldown> cooldown,
                   std::optional<Date> lastTriggerFireTime, std::shared_ptr<OneTimeAlarm> alarm);

  const std::shared_ptr<Cooldown>& cooldown() const { return cooldown_; }
  // Recomputes first, so a read may call the change handler before it returns.
  bool areTriggersAllowedToFire();
  // Keeps the context and the handler, restores the stored fire time and looks again.
  void start(std::shared_ptr<IRunnerContext> runnerContext, OnTriggersAllowedStateChanged onChanged);
  // Forgets everything and erases the stored fire time.
  void stop();
  void alarmFired();
  // Stamps a satisfied fire now and stores it.
  void triggerFired();

  // The period in seconds (0 never blocks).
  double period() const;
  const std::optional<Date>& lastTriggerFireTime() const { return lastTriggerFireTime_; }

  static bool evaluateAreTriggersAllowed(const Cooldown& cooldown, const std::optional<Date>& lastTriggerFireTime);

 private:
  void restoreState();
  void updateAreTriggersAllowed();
  void fireOnTriggersAllowedStateChanged();
  void setAlarm(Date date);
  void startAlarm(const std::shared_ptr<OneTimeAlarm>& alarm);

  const std::shared_ptr<Cooldown> cooldown_;
  OnTriggersAllowedStateChanged onTriggersAllowedStateChanged_;
  std::shared_ptr<IRunnerContext> runnerContext_;
  std::optional<Date> lastTriggerFireTime_;
  std::shared_ptr<OneTimeAlarm> alarm_;
  const std::shared_ptr<IStateManager> stateManager_;
  bool areTriggersAllowedToFireInternal_ = true;
};

}  // namespace kelto
