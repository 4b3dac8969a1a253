#include "events/EventDataRecorderDispatcher.h"

namespace kelto {

EventDataRecorderDispatcher::EventDataRecorderDispatcher(std::shared_ptr<IEventDataRecorder> innerDataRecorder)
    : innerDataRecorder_(std::move(innerDataRecorder)),
      dispatchQueue_(std::make_unique<platform::SerialQueue>(QUEUE_LABEL)) {}

EventDataRecorderDispatcher::~EventDataRecorderDispatcher() { dispatchQueue_.reset(); }

void EventDataRecorderDispatcher::write(EventType type, JsonValue details) {
  dispatchQueue_->async([inner = innerDataRecorder_, type, details = std::move(details)]() mutable {
    inner->write(type, std::move(details));
  });
}

void EventDataRecorderDispatcher::flush() {
  dispatchQueue_->async([inner = innerDataRecorder_] { inner->flush(); });
}

void EventDataRecorderDispatcher::flushSync() {
  dispatchQueue_->sync([inner = innerDataRecorder_] { inner->flush(); });
}

}  // namespace kelto
