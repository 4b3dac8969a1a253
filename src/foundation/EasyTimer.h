#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/MainQueue.h"
#include "platform/Sync.h"

namespace kelto {

// A one-shot timer on the main run loop whose callback runs on the library's serial queue.
// Make it with std::make_shared: a pending platform timer keeps its EasyTimer alive until it fires
// or is invalidated, so a caller may arm one and forget it.
//
// Every platform-timer step (arming, invalidating) is posted to the main queue and runs there in
// the order it was asked for, so stop() followed by reset() on another timer takes effect in that
// order too.
class EasyTimer : public std::enable_shared_from_this<EasyTimer> {
 public:
  explicit EasyTimer(double interval);

  double interval() const { return interval_; }

  // The callback stored by the last reset (empty before the first).
  std::function<void()> callback() const;

  // Stores the callback now, then (on the main queue) invalidates any armed platform timer and arms
  // a new one interval seconds ahead.
  void reset(std::function<void()> callback);

  // Invalidates the armed platform timer (on the main queue). The callback stays stored.
  void stop();

  // The platform timer's action: hands the stored callback to the library's serial queue.
  void callMeBack();

 private:
  void stopInternal();  // main queue only

  const double interval_;
  mutable platform::Mutex m_;
  std::function<void()> callback_ GUARDED_BY(m_);
  // Touched only on the main queue.
  std::optional<platform::MainQueue::TimerId> timer_;
};

}  // namespace kelto
