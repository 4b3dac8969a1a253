/*
 * Maps each trace level to an event type and uses that one mapping both to ask the recorder and to
 * write to it.
 */
#include "events/TraceEventRecorder.h"

#include <utility>

#include "events/SdkEventRecorder.h"

namespace kelto {

EventType eventTypeOf(TraceLevel level) {
  switch (level) {
    case TraceLevel::Debug: return EventType::Debug;
    case TraceLevel::Warning: return EventType::Warning;
    // Shares the final return with values outside the enumerators.
    case TraceLevel::Error: break;
  }
  return EventType::Error;
}

bool TraceEventRecorder::wouldRecord(TraceLevel level) const { return recorder_.wouldWrite(eventTypeOf(level)); }

void TraceEventRecorder::record(TraceLevel level, JsonValue details) {
  recorder_.write(eventTypeOf(level), std::move(details));
}

}  // namespace kelto
