#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "events/EventType.h"
#include "events/TraceEventRecorder.h"
#include "foundation/Tracer.h"
#include "kelto/JsonValue.h"

namespace kelto::testing {

// Collects what Tracer records, in order, instead of handing it to the event recorder.
class TracedEvents {
 public:
  struct Event {
    EventType type;
    JsonValue details;
  };

  TracedEvents() {
    Tracer::setEventWriterForTesting([this](TraceLevel level, const JsonValue& details) {
      std::lock_guard<std::mutex> lock(m_);
      events_.push_back(Event{eventTypeOf(level), details});
    });
  }
  ~TracedEvents() { Tracer::setEventWriterForTesting(nullptr); }
  TracedEvents(const TracedEvents&) = delete;
  TracedEvents& operator=(const TracedEvents&) = delete;

  // The events of that source and tag, in order.
  std::vector<Event> withTag(const std::string& source, const std::string& tag) const {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (e.details["source"].stringValue() == source && e.details["tag"].stringValue() == tag) out.push_back(e);
    }
    return out;
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(m_);
    return events_.size();
  }

 private:
  mutable std::mutex m_;
  std::vector<Event> events_;
};

}  // namespace kelto::testing
