// Placeholder until the condition is built: never holds.
#include "engine/ActivityCondition.h"

namespace kelto {

ActivityCondition::ActivityCondition(ActivityType activityType) : activityType_(activityType) {}
void ActivityCondition::validate(const std::shared_ptr<IRunnerContext>&, OnEvaluated onEvaluated) {
  if (onEvaluated) onEvaluated(false);
}
void ActivityCondition::stop() {}
std::string ActivityCondition::desc() const { return "ActivityCondition"; }
JsonValue ActivityCondition::details() const {
  return JsonValue::object({{"condition", "Activity"}, {"activityType", description(activityType_)}});
}

}  // namespace kelto
