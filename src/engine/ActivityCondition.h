#pragma once

#include <memory>
#include <string>

#include "api/recipe/IConditionalElementInternal.h"
#include "kelto/ActivityType.h"

namespace kelto {

// Holds when the activity detection service says the motion of the last 30 minutes matches.
class ActivityCondition final : public IConditionalElementInternal,
                                public std::enable_shared_from_this<ActivityCondition> {
 public:
  explicit ActivityCondition(ActivityType activityType);

  void validate(const std::shared_ptr<IRunnerContext>& runnerContext, OnEvaluated onEvaluated) override;
  void stop() override;
  std::string desc() const override;
  JsonValue details() const override;

 private:
  const ActivityType activityType_;
};

}  // namespace kelto
