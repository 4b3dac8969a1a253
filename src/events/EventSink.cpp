#include "events/EventSink.h"

#include <utility>

namespace kelto {

void EventSink::bind(const SdkEventRecorder& recorder) {
  const SdkEventRecorder* expected = nullptr;
  recorder_.compare_exchange_strong(expected, &recorder, std::memory_order_acq_rel);
}

std::shared_ptr<const EventSink> sinkOrUnbound(std::shared_ptr<const EventSink> sink) {
  if (sink) return sink;
  // One for all, never destroyed: a store made for reading only costs no allocation.
  static const auto* const unbound = new std::shared_ptr<const EventSink>(std::make_shared<const EventSink>());
  return *unbound;
}

}  // namespace kelto
