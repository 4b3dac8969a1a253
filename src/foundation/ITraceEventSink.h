#pragma once

#include "kelto/JsonValue.h"

namespace kelto {

// How grave a Tracer diagnostic is; each level is recorded as its own kind of event.
enum class TraceLevel { Debug, Warning, Error };

// Where Tracer records its diagnostics as events. The event stack lies above the tracing, so
// it is installed from above (Tracer::installEventSink) once the event recorders exist. Called
// on the tracing thread; it must not call Tracer.
class ITraceEventSink {
 public:
  virtual ~ITraceEventSink() = default;
  // details holds "source", "tag" and, when given, "msg".
  virtual void record(TraceLevel level, JsonValue details) = 0;
  // False when a record of the level would be dropped unseen, so the caller need not build its
  // details at all.
  virtual bool wouldRecord(TraceLevel) const { return true; }
};

}  // namespace kelto
