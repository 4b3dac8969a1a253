#include "engine/ActivityCondition.h"

#include <utility>

#include "foundation/LibraryQueue.h"
#include "events/EventType.h"
#include "events/SdkEventRecorder.h"
#include "foundation/Constants.h"
#include "foundation/IRunnerContext.h"
#include "foundation/KeltoHttpRequestToJsonHelper.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/SdkSettings.h"
#include "foundation/Tracer.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/SerialQueue.h"
#include "sensing/Activity.h"
#include "sensing/IActivityManager.h"
#include "sensing/SensingText.h"

namespace kelto {

// The pull interval is 30 minutes, so an evaluation at 12:00 asks for motion since 11:30.
ActivityCondition::ActivityCondition(ActivityType activityType)
    : activityType_(activityType), activityPullInterval_(30 * Constants::MINUTE) {}

// The queue is allocated once and never deleted, so a late completion cannot meet a queue already
// destroyed at process exit.
platform::OperationQueue& ActivityCondition::queue() {
  static auto* q = new platform::OperationQueue("brisko:ActivityCondition", 1);
  return *q;
}

void ActivityCondition::answerOnLibraryQueue(OnEvaluated onEvaluated, bool answer) {
  // An empty handler is dropped here, since calling an empty std::function would throw.
  if (!onEvaluated) return;
  DefaultOperationDispatcher::dispatch([onEvaluated = std::move(onEvaluated), answer] { onEvaluated(answer); });
}

void ActivityCondition::validate(const std::shared_ptr<IRunnerContext>& runnerContext, OnEvaluated onEvaluated) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = weak_from_this().lock();
  auto activityManager = runnerContext ? runnerContext->activityManager() : nullptr;
  if (!self || !activityManager) {
    Tracer::logError(kLogSource, "validate", "no activity manager to ask, or not held by a shared_ptr");
    answerOnLibraryQueue(std::move(onEvaluated), false);
    return;
  }
  // The motion history is the platform's, so the window follows the system clock, not the
  // library's replaceable one.
  const Date now = platform::now();
  const SdkEventRecorder* recorder = &runnerContext->eventRecorder();
  activityManager->queryActivityStartingFromDate(
      now - activityPullInterval_, now,
      [self, now, recorder, onEvaluated = std::move(onEvaluated)](std::vector<std::shared_ptr<Activity>> activities) {
        self->evaluateActivities(activities, now, *recorder, onEvaluated);
      });
}

JsonValue ActivityCondition::serializeForRequest(const std::vector<std::shared_ptr<Activity>>& activities,
                                                 Date endTime) const {
  JsonValue list = JsonValue::array();
  for (const auto& activity : activities) {
    // Null samples are skipped; an empty history still yields a body, with an empty "activities"
    // array.
    if (!activity) continue;
    list.push(JsonValue::object({
        {"start_date", dateText(activity->startDate())},
        {"automotive", activity->automotive()},
        {"cycling", activity->cycling()},
        {"running", activity->running()},
        {"stationary", activity->stationary()},
        {"walking", activity->walking()},
        {"unknown", activity->unknown()},
        {"confidence", ActivityConfidences::rawValue(activity->confidence())},
    }));
  }
  // The request carries stringValue of the type, whereas the recorded event and the details carry
  // description.
  return JsonValue::object({
      {"activities", list},
      {"activity_type", stringValue(activityType_)},
      {"end_time", dateText(endTime)},
  });
}

void ActivityCondition::evaluateActivities(const std::vector<std::shared_ptr<Activity>>& activities, Date endTime,
                                           const SdkEventRecorder& recorder, OnEvaluated onEvaluated) {
  auto self = weak_from_this().lock();
  const JsonValue::WriteResult body = serializeForRequest(activities, endTime).write(true);
  // A body that cannot be written ends the evaluation with false before any request is made.
  if (!self || !body.text) {
    Tracer::logError(kLogSource, "evaluateActivities", "request body could not be written: " + body.error);
    answerOnLibraryQueue(std::move(onEvaluated), false);
    return;
  }

  const std::string url = SdkSettingsManager::settings().getActivityConditionUrl();
  auto request = std::make_shared<platform::UrlRequest>(url);
  request->setHttpMethod("POST");
  request->addValue("application/json", "Content-Type");
  request->setHttpBody(std::string_view(*body.text));
  request->setTimeoutInterval(Constants::MINUTE);

  Tracer::log(kLogSource, "evaluateActivities", JsonValue::object({{"url", url}}));
  KeltoHttpRequestToJsonHelper::makeAsynchronousRequest(
      kLogSource, request, queue(), true,
      [self, recorder = &recorder, onEvaluated = std::move(onEvaluated)](std::optional<JsonValue> reply) {
        self->asyncRequestCompleted(reply, *recorder, onEvaluated);
      });
}

void ActivityCondition::asyncRequestCompleted(const std::optional<JsonValue>& reply, const SdkEventRecorder& recorder,
                                              const OnEvaluated& onEvaluated) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (reply) {
    // Only a JSON boolean counts: 1 or "true" are a service fault, not an answer.
    if (const std::optional<bool> matched = (*reply)["matched"].boolValue()) {
      // The event is written before the handler runs, and only for a real verdict: a "matched" of
      // false is recorded and answers false, whereas a "matched" of 1 answers false with no event.
      recorder.write(EventType::ActivityDetermined,
                     JsonValue::object({{"match", *matched}, {"activity", description(activityType_)}}));
      // The local copy keeps the callable alive through the call, even if the handler leads to the
      // release of the closure that owns the original.
      OnEvaluated answer = onEvaluated;
      if (answer) answer(*matched);
      return;
    }
    // Falls through to the warning and the false answer below, so a malformed reply logs two
    // entries and an absent one logs only the warning.
    Tracer::logError(kLogSource, "asyncRequestCompleted", "matched not well formatted");
  }
  Tracer::logWarning(kLogSource, "asyncRequestCompleted", "response not valid");
  OnEvaluated answer = onEvaluated;
  if (answer) answer(false);
}

// There is nothing to cancel here: the pending closures own the condition and carry the handler
// themselves.
void ActivityCondition::stop() {}

std::string ActivityCondition::desc() const { return kLogSource; }

JsonValue ActivityCondition::details() const {
  return details_.get([this] {
    return JsonValue::object({{"condition", "Activity"}, {"activityType", description(activityType_)}});
  });
}

void ActivityCondition::setDetails(JsonValue details) { details_.set(std::move(details)); }

}  // namespace kelto
