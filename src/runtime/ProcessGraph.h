#pragma once

#include <atomic>
#include <memory>

#include "platform/SimAccess.h"

namespace kelto {

namespace platform {
template <class T>
class PerPlatform;
}

class CachedHome;
class HourEdges;
struct RecipeRegistry;
class SdkComponents;
class SdkEventRecorder;

// The process-wide objects, built and wired in one fixed order at the first use of any of them:
// the cache of the stored home; the components (the sensing components and the alarm scheduler
// over their location manager) over it and over an event sink; the two event recorders, handed
// that scheduler and location manager, to which the sink is then bound; the recipe registry and
// the window runners' hour edges; Tracer's event sink over the recorders. Lower layers never look
// this up: they are handed what they need, and where one reaches for its part before the graph
// exists (the event recorders, Tracer) it asks through the hook that the graph installs. One per
// platform (a new one once a host has ended the platform's use and configured it again). Never
// destroyed: worker threads may still reach it at exit.
class KELTO_SIM_ACCESS ProcessGraph {
 public:
  // Built by whichever thread comes first; the others wait. The upload alarms start once the
  // whole graph is published: an overdue one uploads at once, and that upload records events.
  static ProcessGraph& shared();
  // The graph if it has been built, without building it.
  static ProcessGraph* ifBuilt();
  // The current platform's graph if it has been built, without building it (or the platform).
  static ProcessGraph* ifBuiltForThisPlatform();

  // Installs the hook through which a lower layer's first reach builds the graph, without
  // building it, and sends the platform's lines to the line sink. Every entry point of the
  // runtime does this first; a harness that drives the lower layers directly (the simulated
  // world) does it when it is installed. (The hook itself is already there from start-up: the
  // runtime installs it when it is linked in, so an event before any entry point is kept.)
  static void attach();

  const std::shared_ptr<SdkComponents>& components() const { return components_; }
  SdkEventRecorder& eventRecorder() const { return *eventRecorder_; }
  RecipeRegistry& registry() const { return *registry_; }
  const std::shared_ptr<HourEdges>& hourEdges() const { return hourEdges_; }
  const std::shared_ptr<CachedHome>& cachedHome() const { return cachedHome_; }

  ProcessGraph(const ProcessGraph&) = delete;
  ProcessGraph& operator=(const ProcessGraph&) = delete;

 private:
  ProcessGraph();
  static platform::PerPlatform<ProcessGraph>& graphs();

  std::shared_ptr<SdkComponents> components_;
  SdkEventRecorder* eventRecorder_ = nullptr;
  RecipeRegistry* registry_ = nullptr;
  std::shared_ptr<HourEdges> hourEdges_;
  std::shared_ptr<CachedHome> cachedHome_;
  std::atomic<bool> alarmsStarted_{false};
};

}  // namespace kelto
