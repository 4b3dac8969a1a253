#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kelto/Date.h"
#include "kelto/MotionPlatform.h"

namespace kelto {

// How sure the platform is of a motion sample. The raw value is what requests and event records
// carry.
enum class ActivityConfidence : int { Low = 0, Medium = 1, High = 2 };

namespace ActivityConfidences {
inline constexpr int rawValue(ActivityConfidence c) { return static_cast<int>(c); }
inline constexpr std::optional<ActivityConfidence> fromRawValue(int raw) {
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<ActivityConfidence>(raw);
}
// Low and medium map to themselves; high and anything a backend invents beyond it is High.
inline constexpr ActivityConfidence convertFromCM(MotionActivityConfidence c) {
  switch (c) {
    case MotionActivityConfidence::Low: return ActivityConfidence::Low;
    case MotionActivityConfidence::Medium: return ActivityConfidence::Medium;
    default: return ActivityConfidence::High;
  }
}
}  // namespace ActivityConfidences

// One motion-activity sample, immutable once built. Several flags may be true at once.
class Activity {
 public:
  Activity(ActivityConfidence confidence, Date startDate, bool unknown, bool stationary, bool walking, bool running,
           bool automotive, bool cycling, std::string context)
      : confidence_(confidence),
        startDate_(startDate),
        unknown_(unknown),
        stationary_(stationary),
        walking_(walking),
        running_(running),
        automotive_(automotive),
        cycling_(cycling),
        context_(std::move(context)) {}
  virtual ~Activity() = default;

  // Null, after a warning, for a sample without a start date.
  static std::shared_ptr<Activity> createFrom(const MotionActivitySample& sample, const std::string& context);

  ActivityConfidence confidence() const { return confidence_; }
  Date startDate() const { return startDate_; }
  bool unknown() const { return unknown_; }
  bool stationary() const { return stationary_; }
  bool walking() const { return walking_; }
  bool running() const { return running_; }
  bool automotive() const { return automotive_; }
  bool cycling() const { return cycling_; }
  const std::string& context() const { return context_; }

 private:
  const ActivityConfidence confidence_;
  const Date startDate_;
  const bool unknown_;
  const bool stationary_;
  const bool walking_;
  const bool running_;
  const bool automotive_;
  const bool cycling_;
  const std::string context_;
};

}  // namespace kelto
