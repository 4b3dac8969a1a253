#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "kelto/MotionPlatform.h"
#include "sensing/IActivityManager.h"

namespace kelto {

class EventSink;

namespace platform {
class OperationQueue;
}

class ActivityManager : public IActivityManager {
 public:
  static constexpr int maxActivityPullCount = 100;

  // Records each sample it hands on through the sink.
  explicit ActivityManager(std::shared_ptr<const EventSink> events);
  void queryActivityStartingFromDate(Date from, Date to, ActivityCallback callback) override;

 private:
  const std::shared_ptr<const EventSink> events_;
};

// One motion query in flight; it keeps itself alive until the platform's answer is handled.
class ActivityHandler : public std::enable_shared_from_this<ActivityHandler> {
 public:
  ActivityHandler(int maxActivityPullCount, ActivityCallback callback, std::shared_ptr<const EventSink> events);

  void queryActivityStartingFromDate(Date from, Date to);

  // Asks, one second later from the main queue, for an empty span of history so that a platform
  // with a permission prompt shows it early. The answer is ignored.
  static void ensurePermissions();

  // The process-wide queue on which every answer is handled; default width.
  static platform::OperationQueue& queue();

 private:
  void handleHistoricalActivities(std::optional<std::vector<MotionActivitySample>> samples);

  MotionPlatform& mgr_;
  int maxActivityPullCount_;
  ActivityCallback callback_;
  const std::shared_ptr<const EventSink> events_;
};

}  // namespace kelto
