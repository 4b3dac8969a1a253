#pragma once

namespace kelto {

// The process-wide objects (the component graph, the event recorders, Tracer's event sink) are
// built and wired in one place above every other layer, which nothing below it includes. That
// place installs here how to build them, at the first use of any of its entry points; code below
// it that reaches for one of those objects before it exists asks for the build through here.
class ProcessGraphHook {
 public:
  using Builder = void (*)();

  ProcessGraphHook() = delete;

  // The first builder installed stays; installing it again is harmless.
  static void install(Builder builder);
  static bool installed();

  // Builds the graph unless it is built already; waits while another thread builds it. Does
  // nothing when no builder is installed, or on the thread that is building it: a lower layer
  // reached from inside the build must not wait for the build itself.
  static void build();

  // Held by the builder while it runs, whichever way it was entered.
  class BuildingScope {
   public:
    BuildingScope();
    ~BuildingScope();
    BuildingScope(const BuildingScope&) = delete;
    BuildingScope& operator=(const BuildingScope&) = delete;
  };
};

}  // namespace kelto
