#include "runtime/ProcessGraph.h"

#include <atomic>

#include "engine/HourEdges.h"
#include "events/EventSink.h"
#include "events/SdkEventRecorder.h"
#include "events/TraceEventRecorder.h"
#include "foundation/ProcessGraphHook.h"
#include "foundation/SdkAppContext.h"
#include "foundation/Tracer.h"
#include "places/CachedHome.h"
#include "places/PersonalizedPlacesRepository.h"
#include "platform/PerPlatform.h"
#include "platform/UserDefaults.h"
#include "runtime/RecipeRegistry.h"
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
    // The recorders need the components (their alarms, their wake locks) and the components
    // record: they are built over a sink that is bound to the recorders once those exist, before
    // anything can be started.
    auto events = std::make_shared<EventSink>();
    cachedHome_ = std::make_shared<CachedHome>(platform::UserDefaults::standard());
    components_ = SdkComponents::create(events, cachedHome_);
    eventRecorder_ = SdkEventRecorder::create(components_->scheduler(), components_->locationManager(),
                                              std::make_shared<PersonalizedPlacesRepository>(events));
    events->bind(*eventRecorder_);
    (void)SdkAppContext::userId();
  }
  registry_ = new RecipeRegistry(*eventRecorder_);
  hourEdges_ = std::make_shared<HourEdges>();
  SdkEventRecorder::replace(eventRecorder_);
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

namespace {
std::atomic<ProcessGraph*> gBuilt{nullptr};
}  // namespace

ProcessGraph* ProcessGraph::ifBuilt() { return gBuilt.load(std::memory_order_acquire); }

platform::PerPlatform<ProcessGraph>& ProcessGraph::graphs() {
  // One graph per platform: a host that ends the platform's use and configures it again gets a
  // new graph over the new configuration, built from what the new data directory holds.
  static auto* const graphs = new platform::PerPlatform<ProcessGraph>([] {
    auto* built = new ProcessGraph();
    gBuilt.store(built, std::memory_order_release);
    return built;
  });
  return *graphs;
}

ProcessGraph* ProcessGraph::ifBuiltForThisPlatform() { return graphs().ifBuilt(); }

ProcessGraph& ProcessGraph::shared() {
  attach();
  ProcessGraph& graph = graphs().get();
  if (!graph.alarmsStarted_.load(std::memory_order_acquire) && !graph.alarmsStarted_.exchange(true)) {
    graph.eventRecorder_->startUploadAlarms();
  }
  return graph;
}

}  // namespace kelto
