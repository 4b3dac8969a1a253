#pragma once

#include <atomic>
#include <memory>

#include "events/EventType.h"
#include "kelto/JsonValue.h"

namespace kelto {

class KeltoEventDataRecorder;

// The one entry through which the library records what it observed or did. It owns the two
// process-wide recorders (the main one over "logs" and the personal-place one over
// "personalized_logs") and routes each event by its type.
//
// write() only hands the event over to the recorders' own queues and returns at once; it may be
// called from any thread.
class SdkEventRecorder {
 public:
  // The process-wide pair, built on first access. Threads arriving during the construction wait
  // for it. Nothing that runs inside the construction may call write() or Tracer.
  static SdkEventRecorder& instance();

  // Read once when instance() is built: when true, neither recorder starts its upload alarm.
  // Nothing in the library sets it; tests do, before first use.
  static inline std::atomic<bool> isTesting{false};

  // Records one event. details is the event's own object of JSON values (an empty object when
  // omitted). Debug events are dropped outside the maker's own application; Visit events go to
  // both recorders, every other type to the main recorder only.
  void write(EventType type, JsonValue details = JsonValue::object()) const;

  const std::shared_ptr<KeltoEventDataRecorder>& eventRecorder() const { return eventRecorder_; }
  const std::shared_ptr<KeltoEventDataRecorder>& personalizedEventRecorder() const {
    return personalizedEventRecorder_;
  }

  SdkEventRecorder(std::shared_ptr<KeltoEventDataRecorder> eventRecorder,
                   std::shared_ptr<KeltoEventDataRecorder> personalizedEventRecorder);

 private:
  std::shared_ptr<KeltoEventDataRecorder> eventRecorder_;
  std::shared_ptr<KeltoEventDataRecorder> personalizedEventRecorder_;
};

}  // namespace kelto
