#include "platform/Log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Sync.h"

namespace kelto::platform {
namespace {
struct SinkSlot {
  Mutex m;
  std::shared_ptr<LineSink> sink GUARDED_BY(m);
};
SinkSlot& sinkSlot() {
  static auto* s = new SinkSlot;
  return *s;
}
}  // namespace

void setLineSink(LineSink sink) {
  auto& slot = sinkSlot();
  MutexLock lock(&slot.m);
  // An empty function removes the sink, which brings back standard error.
  slot.sink = sink ? std::make_shared<LineSink>(std::move(sink)) : nullptr;
}

void warnOnStandardError(std::string_view message) {
  const std::string line = "KeltoSdk warning: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void logLine(LogLevel level, std::string_view text) {
  std::shared_ptr<LineSink> sink;
  {
    auto& slot = sinkSlot();
    MutexLock lock(&slot.m);
    // The copied pointer lets the sink run with the mutex free and keeps it alive if setLineSink
    // replaces it meanwhile.
    sink = slot.sink;
  }
  if (sink) {
    (*sink)(level, text);
    return;
  }
  const char* prefix = level == LogLevel::Error ? "ERROR " : level == LogLevel::Warning ? "WARNING " : "";
  std::string line = std::string(prefix) + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kelto::platform
