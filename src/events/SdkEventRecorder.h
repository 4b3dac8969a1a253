#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "events/EventType.h"
#include "kelto/JsonValue.h"

namespace kelto {

class IEasyScheduler;
class ILocationManager;
class KeltoEventDataRecorder;
class KeltoPersonalizedPlacesRepository;

// The one entry through which the library records what it observed or did. It owns the two
// process-wide recorders (the main one over "logs" and the personal-place one over
// "personalized_logs") and routes each event by its type.
//
// write() only hands the event over to the recorders' own queues and returns at once; it may be
// called from any thread.
class SdkEventRecorder {
 public:
  // The process-wide pair, installed when the process graph is built. The library itself never
  // looks it up (its parts are handed the graph's pair); this is the entry of the lazy start-up,
  // for code outside the graph: the first access before the graph exists asks for it to be built
  // (threads arriving during the construction wait for it). Without a graph there is nothing to
  // record into: the pair answered then drops every event, saying so once in an error line.
  static SdkEventRecorder& instance();
  // The pair without recorders: it drops every event, saying so once in an error line (a test
  // observer still sees each). Never destroyed.
  static const SdkEventRecorder& detached();

  // Read once when the pair is created: when true, neither recorder starts its upload alarm.
  // Nothing in the library sets it; tests do, before first use.
  static inline std::atomic<bool> isTesting{false};

  // The main recorder ("logs", every 6 hours) and then the personal-place one
  // ("personalized_logs", every 24 hours), their alarms on the given scheduler, their wake locks
  // on the given location manager, the personal-place replies going to the repository. Their
  // upload alarms are restored or stored but not started. Nothing in here records an event or
  // calls Tracer: it runs while the process graph is being built.
  static SdkEventRecorder* create(std::shared_ptr<IEasyScheduler> scheduler,
                                  std::shared_ptr<ILocationManager> locationManager,
                                  std::shared_ptr<KeltoPersonalizedPlacesRepository> repository);

  // Publishes the process-wide pair, which is never destroyed. Only the first call counts.
  static bool install(SdkEventRecorder* recorder);
  // Publishes the pair of a new process graph (built over a new platform) in place of the
  // earlier one, which stays alive for whatever still holds it.
  static void replace(SdkEventRecorder* recorder);

  // Starts both upload alarms (unless isTesting): an overdue one uploads at once, and that
  // upload records events, so the pair must be installed first.
  void startUploadAlarms();

  // Records one event. details is the event's own object of JSON values (an empty object when
  // omitted). Debug events are dropped outside the maker's own application; Visit events go to
  // both recorders, every other type to the main recorder only.
  void write(EventType type, JsonValue details = JsonValue::object()) const;

  // False only when write() would drop an event of the type without anyone seeing it (a Debug
  // event outside the maker's own application, with no test observer), so a caller may skip
  // building its details.
  bool wouldWrite(EventType type) const;

  // The same, with the details built on the main recorder's own thread, in the record's place
  // among the others, so a caller on a hot path neither builds nor frees them. The builder must
  // only read what it captured. With a test observer installed, or for a type that goes to both
  // recorders or may be dropped, the details are built at once and written as above.
  void writeDeferred(EventType type, std::function<JsonValue()> build) const;

  // Tests only: sees every write, in call order and on the caller's thread, before any routing
  // (Debug events included), so a test can check the order of diagnostics and events across
  // threads' hand-overs. An empty function removes it.
  using WriteObserver = std::function<void(EventType type, const JsonValue& details)>;
  static void setWriteObserverForTesting(WriteObserver observer);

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
