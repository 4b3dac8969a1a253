#pragma once

#include <memory>

namespace kelto {

class SdkComponents;
class SdkEventRecorder;

// The process-wide objects, built and wired in one fixed order at the first use of any of them:
// the components (the sensing components and the alarm scheduler over their location manager),
// then the two event recorders, handed that scheduler and location manager, then Tracer's event
// sink over them. Lower layers never look this up: they are handed what they need, and where one
// reaches for its part before the graph exists (the event recorders, Tracer) it asks through the
// hook that the graph installs. Never destroyed: worker threads may still reach it at exit.
class ProcessGraph {
 public:
  // Built by whichever thread comes first; the others wait. The upload alarms start once the
  // whole graph is published: an overdue one uploads at once, and that upload records events.
  static ProcessGraph& shared();

  // Installs the hook through which a lower layer's first reach builds the graph, without
  // building it, and sends the platform's lines to the line sink. Every entry point of the
  // runtime does this first; a harness that drives the lower layers directly (the simulated
  // world) does it when it is installed. (The hook itself is already there from start-up: the
  // runtime installs it when it is linked in, so an event before any entry point is kept.)
  static void attach();

  const std::shared_ptr<SdkComponents>& components() const { return components_; }
  SdkEventRecorder& eventRecorder() const { return *eventRecorder_; }

  ProcessGraph(const ProcessGraph&) = delete;
  ProcessGraph& operator=(const ProcessGraph&) = delete;

 private:
  ProcessGraph();

  std::shared_ptr<SdkComponents> components_;
  SdkEventRecorder* eventRecorder_ = nullptr;
};

}  // namespace kelto
