// Placeholder until the enforcer is built.
#include "engine/CooldownEnforcer.h"

namespace kelto {

CooldownEnforcer::CooldownEnforcer(std::shared_ptr<IStateManager> stateManager, std::shared_ptr<Cooldown> cooldown)
    : stateManager_(std::move(stateManager)), cooldown_(std::move(cooldown)) {}

}  // namespace kelto
