#pragma once

#include <functional>
#include <vector>

#include "events/EventType.h"
#include "kelto/JsonValue.h"

namespace kelto {

// One event waiting to be recorded.
struct EventRecord {
  EventType type = EventType::Debug;
  JsonValue details;
};

// What every layer of a recorder stack offers: append one event, and close the current file.
class IEventDataRecorder {
 public:
  virtual ~IEventDataRecorder() = default;
  virtual void write(EventType type, JsonValue details) = 0;
  // Builds the details where the record is written rather than on the caller's thread: a layer
  // that hands records to a thread of its own builds them there, in their place among the other
  // records; any other layer builds them at once.
  using DetailsBuilder = std::function<JsonValue()>;
  virtual void writeDeferred(EventType type, DetailsBuilder build) { write(type, build()); }
  virtual void flush() = 0;
  // The events in order, as write() of each would record them; a layer that can do better than
  // one at a time (one file write for all of them) overrides it. The details are moved from.
  virtual void writeBatch(std::vector<EventRecord>& records) {
    for (auto& record : records) write(record.type, std::move(record.details));
  }
};

}  // namespace kelto
