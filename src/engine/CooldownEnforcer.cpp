#include "engine/CooldownEnforcer.h"

#include <cmath>
#include <utility>

#include "foundation/LibraryQueue.h"
#include "foundation/Extensions.h"
#include "foundation/IRunnerContext.h"
#include "foundation/SdkAppContext.h"
#include "foundation/Tracer.h"
#include "scheduling/OneTimeAlarm.h"
#include "sensing/SensingText.h"

namespace kelto {

CooldownEnforcer::CooldownEnforcer(std::shared_ptr<IStateManager> stateManager, std::shared_ptr<Cooldown> cooldown)
    : CooldownEnforcer(std::move(stateManager), std::move(cooldown), std::nullopt, nullptr) {}

CooldownEnforcer::CooldownEnforcer(std::shared_ptr<IStateManager> stateManager, std::shared_ptr<Cooldown> cooldown,
                                   std::optional<Date> lastTriggerFireTime, std::shared_ptr<OneTimeAlarm> alarm)
    : cooldown_(std::move(cooldown)),
      onTriggersAllowedStateChanged_([] {}),
      lastTriggerFireTime_(lastTriggerFireTime),
      alarm_(std::move(alarm)),
      stateManager_(std::move(stateManager)) {
  areTriggersAllowedToFireInternal_ = cooldown_ ? evaluateAreTriggersAllowed(*cooldown_, lastTriggerFireTime_) : true;
}

double CooldownEnforcer::period() const {
  if (!cooldown_) return 0.0;
  return static_cast<double>(times(cooldown_->frequency(), cooldown_->oncePer()));
}

bool CooldownEnforcer::evaluateAreTriggersAllowed(const Cooldown& cooldown,
                                                  const std::optional<Date>& lastTriggerFireTime) {
  if (!lastTriggerFireTime) return true;
  const double elapsed = SdkAppContext::getCurrentDate() - *lastTriggerFireTime;
  return elapsed >= static_cast<double>(times(cooldown.frequency(), cooldown.oncePer()));
}

bool CooldownEnforcer::areTriggersAllowedToFire() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();
  updateAreTriggersAllowed();
  return areTriggersAllowedToFireInternal_;
}

void CooldownEnforcer::start(std::shared_ptr<IRunnerContext> runnerContext, OnTriggersAllowedStateChanged onChanged) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();
  runnerContext_ = std::move(runnerContext);
  onTriggersAllowedStateChanged_ = onChanged ? std::move(onChanged) : OnTriggersAllowedStateChanged([] {});
  restoreState();
  if (alarm_) startAlarm(alarm_);
  updateAreTriggersAllowed();
}

void CooldownEnforcer::stop() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();
  runnerContext_.reset();
  onTriggersAllowedStateChanged_ = [] {};
  lastTriggerFireTime_.reset();
  std::shared_ptr<OneTimeAlarm> alarm = std::move(alarm_);
  alarm_.reset();
  if (alarm) alarm->stop();
  if (stateManager_) stateManager_->removeValue(kClassName, kLastTriggerFireTimeKey);
}

void CooldownEnforcer::alarmFired() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();
  Tracer::log(kClassName, "alarm fired");
  const bool wasAllowed = areTriggersAllowedToFireInternal_;
  updateAreTriggersAllowed();
  // Still blocked with nothing changed: the block began at a time the clock has since gone back
  // behind, so look again when the fire's own period ends.
  if (!wasAllowed && !areTriggersAllowedToFireInternal_ && lastTriggerFireTime_ && runnerContext_) {
    setAlarm(*lastTriggerFireTime_ + period());
  }
}

void CooldownEnforcer::triggerFired() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();
  const Date now = SdkAppContext::getCurrentDate();
  lastTriggerFireTime_ = now;
  const Date shifted = DateExtensions::toGlobalTime(now);
  Tracer::log(kClassName, "savedTime", dateText(shifted));
  if (stateManager_) stateManager_->saveDateValue(kClassName, kLastTriggerFireTimeKey, shifted);
  updateAreTriggersAllowed();
}

void CooldownEnforcer::restoreState() {
  if (!stateManager_) return;
  const StateResponse stored = stateManager_->getValue(kClassName, kLastTriggerFireTimeKey);
  if (!stored.value()) return;
  const std::optional<Date> date = stored.value()->dateValue();
  if (!date) {
    Tracer::logError(
        kClassName, "restoreState",
        std::string("dropped a stored value that does not decode, key: '") + kLastTriggerFireTimeKey + "'");
    return;
  }
  Tracer::log(kClassName, "restoredTime", dateText(*date));
  const Date restored = DateExtensions::toLocalTime(*date);
  // A time that is no date would block for ever; as if the recipe had never fired.
  if (!std::isfinite(restored)) {
    Tracer::logError(kClassName, "restoreState", "dropped a stored fire time that is not a finite date");
    stateManager_->removeValue(kClassName, kLastTriggerFireTimeKey);
    return;
  }
  // A fire after now cannot have happened (the clock went back, or the store was damaged): it
  // counts as a fire now, and is stored so, so that the block ends one period from here.
  const Date now = SdkAppContext::getCurrentDate();
  if (restored > now) {
    Tracer::logError(kClassName, "restoreState", "a stored fire time later than now is taken as now");
    stateManager_->saveDateValue(kClassName, kLastTriggerFireTimeKey, DateExtensions::toGlobalTime(now));
    lastTriggerFireTime_ = now;
    return;
  }
  lastTriggerFireTime_ = restored;
}

void CooldownEnforcer::updateAreTriggersAllowed() {
  const bool allowed = cooldown_ ? evaluateAreTriggersAllowed(*cooldown_, lastTriggerFireTime_) : true;
  if (allowed == areTriggersAllowedToFireInternal_) return;
  areTriggersAllowedToFireInternal_ = allowed;
  fireOnTriggersAllowedStateChanged();
  // The block ends one period after the fire, also when the fire was restored at a relaunch.
  if (!allowed) setAlarm(*lastTriggerFireTime_ + period());
}

void CooldownEnforcer::fireOnTriggersAllowedStateChanged() {
  // A copy: the handler may stop this enforcer, which replaces the stored one.
  OnTriggersAllowedStateChanged handler = onTriggersAllowedStateChanged_;
  if (handler) handler();
}

void CooldownEnforcer::setAlarm(Date date) {
  std::shared_ptr<OneTimeAlarm> previous = std::move(alarm_);
  alarm_.reset();
  if (previous) previous->stop();
  if (!runnerContext_) return;
  auto alarm = OneTimeAlarm::withFireDate(date);
  alarm_ = alarm;
  startAlarm(alarm);
}

void CooldownEnforcer::startAlarm(const std::shared_ptr<OneTimeAlarm>& alarm) {
  if (!runnerContext_ || !alarm) return;
  std::weak_ptr<CooldownEnforcer> weakSelf = weak_from_this();
  std::weak_ptr<OneTimeAlarm> weakAlarm = alarm;
  alarm->start(runnerContext_->scheduler(), [weakSelf, weakAlarm] {
    LibraryQueue::run([weakSelf, weakAlarm] {
      auto self = weakSelf.lock();
      // Only the alarm held now counts: one handed over late may have been replaced or stopped.
      if (!self || !weakAlarm.lock() || weakAlarm.lock() != self->alarm_) return;
      self->alarmFired();
    });
  });
}

}  // namespace kelto
