/*
 * Keeps one builder function in an atomic slot and calls it on request, while a per-thread depth
 * count turns requests made inside a build into no-ops.
 */
#include "foundation/ProcessGraphHook.h"

#include <atomic>

namespace kelto {

namespace {
std::atomic<ProcessGraphHook::Builder> gBuilder{nullptr};
thread_local int tBuildingDepth = 0;
}  // namespace

void ProcessGraphHook::install(Builder builder) {
  Builder expected = nullptr;
  gBuilder.compare_exchange_strong(expected, builder, std::memory_order_acq_rel);
}

bool ProcessGraphHook::installed() { return gBuilder.load(std::memory_order_acquire) != nullptr; }

// Nothing here remembers a finished build, so the builder itself must cope with repeated and
// concurrent calls.
void ProcessGraphHook::build() {
  if (tBuildingDepth > 0) return;
  Builder builder = gBuilder.load(std::memory_order_acquire);
  if (builder) builder();
}

ProcessGraphHook::BuildingScope::BuildingScope() { ++tBuildingDepth; }
ProcessGraphHook::BuildingScope::~BuildingScope() { --tBuildingDepth; }

}  // namespace kelto
