#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "events/EventType.h"
#include "events/SdkEventRecorder.h"
#include "kelto/JsonValue.h"

namespace kelto {

// How a component built before the event recorders records: the process graph makes one, hands
// it to the components it builds and binds it to the recorders once they exist (the recorders
// need the components for their alarms and wake locks). A record costs one load on top of the
// recorder's own write: no lock, no allocation. Safe from any thread.
class EventSink {
 public:
  // Unbound: until it is bound, what is written goes to the detached pair, which drops it,
  // saying so once in an error line (a test observer still sees it).
  EventSink() = default;
  explicit EventSink(const SdkEventRecorder& recorder) : recorder_(&recorder) {}
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  // Only the first binding counts.
  void bind(const SdkEventRecorder& recorder);

  // SdkEventRecorder's write, wouldWrite and writeDeferred on the bound pair; inline, so a
  // record costs no call more than through the pair itself.
  void write(EventType type, JsonValue details = JsonValue::object()) const {
    recorder().write(type, std::move(details));
  }
  bool wouldWrite(EventType type) const { return recorder().wouldWrite(type); }
  void writeDeferred(EventType type, std::function<JsonValue()> build) const {
    recorder().writeDeferred(type, std::move(build));
  }

 private:
  const SdkEventRecorder& recorder() const {
    const SdkEventRecorder* bound = recorder_.load(std::memory_order_acquire);
    return bound ? *bound : SdkEventRecorder::detached();
  }

  std::atomic<const SdkEventRecorder*> recorder_{nullptr};
};

// The sink, or an unbound one in place of none, so a component never records through null.
std::shared_ptr<const EventSink> sinkOrUnbound(std::shared_ptr<const EventSink> sink);

}  // namespace kelto
