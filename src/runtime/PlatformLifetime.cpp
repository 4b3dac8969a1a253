#include <utility>

#include "foundation/LibraryQueue.h"
#include "events/KeltoEventDataRecorder.h"
#include "events/SdkEventRecorder.h"
#include "foundation/FileLogger.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/Tracer.h"
#include "kelto/PlatformConfig.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "runtime/ProcessGraph.h"

namespace kelto {
namespace {

// Everything handed to the library's queue before this call has run once it returns.
void drainLibraryQueue() {
  if (LibraryQueue::isCurrent()) return;
  (void)DefaultOperationDispatcher::dispatch<bool>([] { return true; });
}

// What the ended platform held for its life goes once its work is done: the recorders' files (each
// written to the last record first) and threads, the store, and last the log file, which the
// others' final lines still reach. The objects stay (a thread may still hold one) but hold
// nothing, so that a host configuring and ending again and again holds no more than one
// platform's worth.
void releaseWhatThePlatformHeld() {
  if (ProcessGraph* graph = ProcessGraph::ifBuiltForThisPlatform()) {
    for (const auto* recorder :
         {&graph->eventRecorder().eventRecorder(), &graph->eventRecorder().personalizedEventRecorder()}) {
      if (*recorder) (*recorder)->eventRecorder().close();
    }
  }
  if (platform::UserDefaults* store = platform::UserDefaults::standardIfOpened()) store->close();
  if (FileLogger* logger = FileLogger::ifBuilt()) logger->close();
}

}  // namespace

void endPlatformUse() {
  if (!platform::Platform::isFixed()) return;
  if (LibraryQueue::isCurrent()) {
    traceError("endPlatformUse : called on the library's queue; the queue's pending work is not awaited");
  }
  // The engine's queued work runs while the host's objects may still be called; what it starts
  // the end below stops again.
  drainLibraryQueue();
  platform::Platform::end();
  // Work the sensors' last deliveries queued still records its events; then every record reaches
  // its file.
  drainLibraryQueue();
  releaseWhatThePlatformHeld();
}

PlatformLifetime::PlatformLifetime(PlatformConfig config, KeltoSdkErrorPointer* errorPtr)
    : configured_(configurePlatform(std::move(config), errorPtr)) {}

PlatformLifetime::~PlatformLifetime() { end(); }

void PlatformLifetime::end() {
  if (!configured_) return;
  configured_ = false;
  endPlatformUse();
}

}  // namespace kelto
