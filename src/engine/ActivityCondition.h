#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/CachedDetails.h"
#include "recipe/IConditionalElementInternal.h"
#include "kelto/ActivityType.h"
#include "kelto/Date.h"
#include "kelto/JsonValue.h"

namespace kelto {

class Activity;
class SdkEventRecorder;

namespace platform {
class OperationQueue;
}

// Holds when the activity detection service says the motion of the last 30 minutes matches.
// Make it with std::make_shared. Every validate is answered exactly once, on the library's queue,
// false on every failure. Overlapping evaluations run independently: besides the activity type
// the only state is the kept details.
class ActivityCondition final : public IConditionalElementInternal,
                                public std::enable_shared_from_this<ActivityCondition> {
 public:
  static constexpr const char* kLogSource = "ActivityCondition";

  explicit ActivityCondition(ActivityType activityType);

  void validate(const std::shared_ptr<IRunnerContext>& runnerContext, OnEvaluated onEvaluated) override;
  // Posts the samples ending at endTime and answers from the reply, recording the service's
  // answer through the recorder (never destroyed).
  void evaluateActivities(const std::vector<std::shared_ptr<Activity>>& activities, Date endTime,
                          const SdkEventRecorder& recorder, OnEvaluated onEvaluated);
  // An evaluation already started still answers.
  void stop() override;
  std::string desc() const override;
  // Built at the first read and kept; a write replaces what is kept.
  JsonValue details() const override;
  void setDetails(JsonValue details);

  ActivityType activityType() const { return activityType_; }
  // How much motion history an evaluation sends, in seconds before the system clock's now.
  double activityPullInterval() const { return activityPullInterval_; }

  // The request body: "activities", "activity_type" and "end_time".
  JsonValue serializeForRequest(const std::vector<std::shared_ptr<Activity>>& activities, Date endTime) const;

  // Where the HTTP completions of every activity condition are handed in; one at a time.
  static platform::OperationQueue& queue();

 private:
  void asyncRequestCompleted(const std::optional<JsonValue>& reply, const SdkEventRecorder& recorder,
                             const OnEvaluated& onEvaluated);
  // Answers on the library's queue, also when called from another thread.
  static void answerOnLibraryQueue(OnEvaluated onEvaluated, bool answer);

  const ActivityType activityType_;
  const double activityPullInterval_;
  // Read from any thread that logs the recipe's details.
  CachedDetails details_;
};

}  // namespace kelto
