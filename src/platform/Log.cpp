#include "platform/Log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace kelto::platform {
namespace {
std::mutex& sinkMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<LineSink>& sinkSlot() {
  static auto* s = new std::shared_ptr<LineSink>;
  return *s;
}
}  // namespace

void setLineSink(LineSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinkSlot() = sink ? std::make_shared<LineSink>(std::move(sink)) : nullptr;
}

void logLine(LogLevel level, std::string_view text) {
  std::shared_ptr<LineSink> sink;
  {
    std::lock_guard<std::mutex> lock(sinkMutex());
    sink = sinkSlot();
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
