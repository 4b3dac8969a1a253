#include "runtime/ProcessGraph.h"

#include <atomic>

#include "events/SdkEventRecorder.h"
#include "events/TraceEventRecorder.h"
#include "foundation/ProcessGraphHook.h"
#include "foundation/SdkAppContext.h"
#include "foundation/Tracer.h"
#include "places/PersonalizedPlacesRepository.h"
#include "platform/UserDefaults.h"
#include "runtime/SdkComponents.h"

namespace kelto {

ProcessGraph::ProcessGraph() {
  // Nothing built here may record an event yet: a diagnostic from in here is only a line, and a
  // lower layer reaching for the graph from in here does not wait for it.
  ProcessGraphHook::BuildingScope building;
  Tracer::LinesOnlyScope linesOnly;
  {
    // What a first launch stores (the recorders' upload alarms, the user id every record carries)
    // is committed together: one durable commit instead of one per value, and another process
    // sees all of it or, should this one die in the middle, none.
    platform::UserDefaults::Batch firstLaunch(platform::UserDefaults::standard());
    components_ = SdkComponents::create();
    eventRecorder_ = SdkEventRecorder::create(components_->scheduler(), components_->locationManager(),
                                              std::make_shared<PersonalizedPlacesRepository>());
    (void)SdkAppContext::userId();
  }
  SdkEventRecorder::install(eventRecorder_);
  Tracer::installEventSink(std::make_shared<TraceEventRecorder>(*eventRecorder_));
}

namespace {

void buildGraph() { (void)ProcessGraph::shared(); }

}  // namespace

// Installed when the runtime is linked in, before main: an event written, or a Tracer call made,
// before any entry point of the runtime has run (on any thread) then builds the graph instead of
// being dropped. The hook's slot is constant-initialised, so the order in which the statics of
// the library are initialised does not matter. The library's link interface names this symbol,
// so a static link always takes this object in, whatever the host calls.
extern "C" const bool kelto_process_graph_registrar = [] {
  ProcessGraphHook::install(&buildGraph);
  return true;
}();

void ProcessGraph::attach() {
  static std::atomic<bool> attached{false};
  if (attached.load(std::memory_order_acquire) || attached.exchange(true)) return;
  routePlatformLines();
  ProcessGraphHook::install(&buildGraph);
}

ProcessGraph& ProcessGraph::shared() {
  attach();
  static ProcessGraph* const graph = new ProcessGraph();
  static std::atomic<bool> alarmsStarted{false};
  if (!alarmsStarted.load(std::memory_order_acquire) && !alarmsStarted.exchange(true)) {
    graph->eventRecorder_->startUploadAlarms();
  }
  return *graph;
}

}  // namespace kelto
