#pragma once

#include <memory>
#include <utility>

#include "events/IEventDataRecorder.h"
#include "platform/SerialQueue.h"

namespace kelto {

// Moves every write and flush of the recorder it owns onto a serial queue of its own, so callers
// never wait and the records of one calling thread keep their order.
class EventDataRecorderDispatcher : public IEventDataRecorder {
 public:
  static constexpr const char* QUEUE_LABEL = "brisko:EventDataRecorderAsync";

  explicit EventDataRecorderDispatcher(std::shared_ptr<IEventDataRecorder> innerDataRecorder);
  ~EventDataRecorderDispatcher() override;

  void write(EventType type, JsonValue details) override;
  void flush() override;
  // Runs the inner flush on the queue and returns once it has run: everything queued before is
  // then in its file and the current file is closed.
  void flushSync();

  // Runs the block on the queue, in step with the writes, and answers its value.
  template <class F>
  auto sync(F&& block) {
    return dispatchQueue_->sync(std::forward<F>(block));
  }

  const std::shared_ptr<IEventDataRecorder>& innerDataRecorder() const { return innerDataRecorder_; }

 private:
  std::shared_ptr<IEventDataRecorder> innerDataRecorder_;
  // Declared last so it is drained and joined before the recorder its blocks use goes away.
  std::unique_ptr<platform::SerialQueue> dispatchQueue_;
};

}  // namespace kelto
