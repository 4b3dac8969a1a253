#pragma once

#include <memory>

#include "kelto/Cooldown.h"
#include "state/IStateManager.h"

namespace kelto {

// Keeps a recipe from firing more than once per its cooldown period, across relaunches.
class CooldownEnforcer : public std::enable_shared_from_this<CooldownEnforcer> {
 public:
  CooldownEnforcer(std::shared_ptr<IStateManager> stateManager, std::shared_ptr<Cooldown> cooldown);

 private:
  const std::shared_ptr<IStateManager> stateManager_;
  const std::shared_ptr<Cooldown> cooldown_;
};

}  // namespace kelto
