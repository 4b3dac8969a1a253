#pragma once

#include "events/EventType.h"
#include "foundation/ITraceEventSink.h"

namespace kelto {

class SdkEventRecorder;

// The event each Tracer level is recorded as: Debug, Warning or Error.
EventType eventTypeOf(TraceLevel level);

// Tracer's diagnostics recorded through the process-wide event recorder, each as the event of
// its level (a Debug one is dropped there outside the maker's own application).
class TraceEventRecorder final : public ITraceEventSink {
 public:
  explicit TraceEventRecorder(SdkEventRecorder& recorder) : recorder_(recorder) {}
  void record(TraceLevel level, JsonValue details) override;
  bool wouldRecord(TraceLevel level) const override;

 private:
  SdkEventRecorder& recorder_;
};

}  // namespace kelto
