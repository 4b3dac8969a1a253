#include "engine/TriggerConstantlyTrigger.h"

#include "engine/TriggerConstantlyTriggerRunner.h"

namespace kelto {

std::shared_ptr<ITriggerRunner> TriggerConstantlyTrigger::createTriggerRunner() const {
  return std::make_shared<TriggerConstantlyTriggerRunner>();
}

JsonValue TriggerConstantlyTrigger::details() const {
  return JsonValue::object({{"type", "TriggerConstantlyTrigger"}});
}

}  // namespace kelto
