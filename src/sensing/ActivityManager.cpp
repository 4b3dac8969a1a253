#include "sensing/ActivityManager.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "events/EventType.h"
#include "events/EventSink.h"
#include "foundation/Extensions.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/SerialQueue.h"
#include "platform/Sensors.h"
#include "sensing/SensingText.h"

namespace kelto {

namespace {
const char* flag(bool value) { return value ? "true" : "false"; }

void onActivityQueue(std::function<void()> block) { ActivityHandler::queue().addOperation(std::move(block)); }
}  // namespace

ActivityManager::ActivityManager(std::shared_ptr<const EventSink> events) : events_(sinkOrUnbound(std::move(events))) {}

void ActivityManager::queryActivityStartingFromDate(Date from, Date to, ActivityCallback callback) {
  auto handler = std::make_shared<ActivityHandler>(maxActivityPullCount, std::move(callback), events_);
  handler->queryActivityStartingFromDate(from, to);
}

ActivityHandler::ActivityHandler(int maxActivityPullCount, ActivityCallback callback,
                                 std::shared_ptr<const EventSink> events)
    : mgr_(platform::motionPlatform()),
      maxActivityPullCount_(maxActivityPullCount),
      callback_(std::move(callback)),
      events_(sinkOrUnbound(std::move(events))) {}

platform::OperationQueue& ActivityHandler::queue() {
  // Several answers may be handled at once, as on a platform queue of default width.
  static auto* q = new platform::OperationQueue("brisko:ActivityManager",
                                                static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
  return *q;
}

void ActivityHandler::queryActivityStartingFromDate(Date from, Date to) {
  auto self = shared_from_this();
  // The captured self is what keeps the handler alive, as the manager drops its own reference on
  // returning.
  mgr_.query(from, to, onActivityQueue,
             [self](std::optional<std::vector<MotionActivitySample>> samples, std::optional<SensorError>) {
               self->handleHistoricalActivities(std::move(samples));
             });
}

// A platform failure gives an empty list, silently: the caller only ever needs the samples.
void ActivityHandler::handleHistoricalActivities(std::optional<std::vector<MotionActivitySample>> samples) {
  std::vector<std::shared_ptr<Activity>> activities;
  if (samples) {
    for (const MotionActivitySample& sample : Array::takeLast(*samples, maxActivityPullCount_)) {
      auto activity = Activity::createFrom(sample, "historical");
      if (!activity) continue;
      events_->write(EventType::Activity,
                     JsonValue::object({
                         {"activity_context", activity->context()},
                         {"walking", flag(activity->walking())},
                         {"running", flag(activity->running())},
                         {"stationary", flag(activity->stationary())},
                         {"automotive", flag(activity->automotive())},
                         {"cycling", flag(activity->cycling())},
                         {"unknown", flag(activity->unknown())},
                         {"confidence", std::to_string(ActivityConfidences::rawValue(activity->confidence()))},
                         {"start_date", dateText(activity->startDate())},
                     }));
      activities.push_back(std::move(activity));
    }
  }
  if (callback_) callback_(std::move(activities));
}

void ActivityHandler::ensurePermissions() {
  // A host may build its conditions before it configures the library: the query then waits for
  // the platform the host configures, a second after that platform's first use.
  platform::Platform::whenInUse([](platform::Platform& inUse) {
    inUse.mainQueue().after(1.0, [] {
      const Date from = platform::now();
      const Date to = platform::now();
      platform::motionPlatform().query(
          from, to, onActivityQueue,
          [](std::optional<std::vector<MotionActivitySample>>, std::optional<SensorError>) {});
    });
  });
}

}  // namespace kelto
