#include "events/EventSink.h"

#include <utility>

#include "events/SdkEventRecorder.h"

namespace kelto {

void EventSink::bind(const SdkEventRecorder& recorder) {
  const SdkEventRecorder* expected = nullptr;
  recorder_.compare_exchange_strong(expected, &recorder, std::memory_order_acq_rel);
}

const SdkEventRecorder& EventSink::recorder() const {
  const SdkEventRecorder* bound = recorder_.load(std::memory_order_acquire);
  return bound ? *bound : SdkEventRecorder::detached();
}

void EventSink::write(EventType type, JsonValue details) const { recorder().write(type, std::move(details)); }

bool EventSink::wouldWrite(EventType type) const { return recorder().wouldWrite(type); }

void EventSink::writeDeferred(EventType type, std::function<JsonValue()> build) const {
  recorder().writeDeferred(type, std::move(build));
}

std::shared_ptr<const EventSink> sinkOrUnbound(std::shared_ptr<const EventSink> sink) {
  if (sink) return sink;
  // One for all, never destroyed: a store made for reading only costs no allocation.
  static const auto* const unbound = new std::shared_ptr<const EventSink>(std::make_shared<const EventSink>());
  return *unbound;
}

}  // namespace kelto
