#include "foundation/Tracer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/JsonAccess.h"
#include "foundation/FileLogger.h"
#include "foundation/ProcessGraphHook.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/Sync.h"

namespace kelto {
namespace {

thread_local int tLinesOnlyDepth = 0;

// room: what the caller appends after, so the line is allocated once.
std::string joinLine(std::string_view source, std::string_view tag, std::size_t room = 0) {
  std::string line;
  line.reserve(source.size() + tag.size() + 1 + room);
  line.append(source).append(".").append(tag);
  return line;
}

JsonValue baseDetails(std::string_view source, std::string_view tag) {
  JsonValue details = JsonValue::object();
  details.set("source", JsonValue(source));
  details.set("tag", JsonValue(tag));
  return details;
}

// depth counts the arrays and objects around j. Past the JSON writer's own bound the rest is left
// out: such a tree reaches here because the writer refused it, and it may be far deeper than the
// stack allows to recurse.
void describeInto(const nlohmann::json& j, std::string& out, std::size_t depth = 0) {
  if (j.is_structured() && depth >= JsonValue::kMaxDepth) {
    out += j.is_array() ? "[...]" : "{...}";
    return;
  }
  switch (j.type()) {
    case nlohmann::json::value_t::object: {
      out += "{";
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ",";
        first = false;
        out += nlohmann::json(it.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out += ":";
        describeInto(it.value(), out, depth + 1);
      }
      out += "}";
      return;
    }
    case nlohmann::json::value_t::array: {
      out += "[";
      bool first = true;
      for (const auto& item : j) {
        if (!first) out += ",";
        first = false;
        describeInto(item, out, depth + 1);
      }
      out += "]";
      return;
    }
    case nlohmann::json::value_t::number_float: {
      const double d = j.get<double>();
      if (std::isnan(d)) {
        out += "nan";
      } else if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
      } else {
        out += j.dump();
      }
      return;
    }
    default: out += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); return;
  }
}

}  // namespace

// Every diagnostic line of the library, and the platform layer's own lines, end in the sink.
void routePlatformLines() {
  platform::setLineSink([](platform::LogLevel level, std::string_view text) {
    if (FileLogger::isBusyOnThisThread()) {
      // A line from the sink's own set-up or writing would come back into the sink.
      std::string line = std::string(level == platform::LogLevel::Error     ? "ERROR "
                                     : level == platform::LogLevel::Warning ? "WARNING "
                                                                            : "") +
                         std::string(text) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      return;
    }
    switch (level) {
      case platform::LogLevel::Info: trace(text); break;
      case platform::LogLevel::Warning: traceWarning(text); break;
      case platform::LogLevel::Error: traceError(text); break;
    }
  });
}

void trace(std::string_view text) { FileLogger::instance().log(text); }

void traceAll(const std::vector<std::string>& texts) { FileLogger::instance().logAll(texts); }

void traceWarning(std::string_view text) {
  std::string line = "!WARNING!: ";
  line.append(text);
  FileLogger::instance().log(line);
}

void traceError(std::string_view text) {
  std::string line = "!!!ERROR!!!: ";
  line.append(text);
  FileLogger::instance().log(line);
}

Tracer::LinesOnlyScope::LinesOnlyScope() { ++tLinesOnlyDepth; }
Tracer::LinesOnlyScope::~LinesOnlyScope() { --tLinesOnlyDepth; }
bool Tracer::LinesOnlyScope::active() { return tLinesOnlyDepth > 0; }

namespace {

void emitLine(int level, const std::string& line) {
  switch (level) {
    case 0: trace(line); break;
    case 1: traceWarning(line); break;
    default: traceError(line); break;
  }
}

struct WriterSlot {
  platform::Mutex m;
  std::shared_ptr<const Tracer::EventWriter> writer GUARDED_BY(m);
  std::shared_ptr<ITraceEventSink> sink GUARDED_BY(m);
  // The platform the sink was built for: a sink of an ended platform is not this one's.
  std::uint64_t sinkGeneration GUARDED_BY(m) = 0;
};

WriterSlot& writerSlot() {
  static auto* slot = new WriterSlot;
  return *slot;
}

// Read without building the platform: a diagnostic before the host has configured it must not
// fix it.
std::uint64_t currentGeneration() { return platform::Platform::generation(); }

std::shared_ptr<ITraceEventSink> installedSink(std::shared_ptr<const Tracer::EventWriter>& writer) {
  const std::uint64_t generation = currentGeneration();
  WriterSlot& slot = writerSlot();
  platform::MutexLock lock(&slot.m);
  writer = slot.writer;
  return slot.sinkGeneration == generation ? slot.sink : nullptr;
}

// The details are built only once someone will see them: most diagnostics are Debug ones, which
// the recorder drops outside the maker's own application.
template <class BuildDetails>
void record(TraceLevel level, BuildDetails&& build) {
  // A Tracer call reached from the recorder's own construction or writer must not come back
  // into it: the line is all it leaves.
  if (Tracer::LinesOnlyScope::active()) return;
  Tracer::LinesOnlyScope scope;
  std::shared_ptr<const Tracer::EventWriter> writer;
  auto sink = installedSink(writer);
  if (writer) {
    (*writer)(level, build());
    return;
  }
  if (!sink) {
    // The first diagnostic of the process builds the graph, which installs the sink.
    ProcessGraphHook::build();
    sink = installedSink(writer);
  }
  if (sink && sink->wouldRecord(level)) sink->record(level, build());
}

}  // namespace

void Tracer::logPlain(Level level, std::string_view source, std::string_view tag) {
  emitLine(static_cast<int>(level), joinLine(source, tag));
  record(level, [&] { return baseDetails(source, tag); });
}

void Tracer::logText(Level level, std::string_view source, std::string_view tag, std::string_view str) {
  std::string line = joinLine(source, tag, 3 + str.size());
  line.append(" : ").append(str);
  emitLine(static_cast<int>(level), line);
  record(level, [&] {
    JsonValue details = baseDetails(source, tag);
    details.set("msg", JsonValue(str));
    return details;
  });
}

void Tracer::logObject(Level level, std::string_view source, std::string_view tag, const JsonValue& obj) {
  // Worked out first, so a "Cannot serialize" report comes before this call's own line and event.
  const std::string json = toJSON(obj);
  std::string line = joinLine(source, tag, 3 + json.size());
  line.append(" : ").append(json);
  emitLine(static_cast<int>(level), line);
  record(level, [&] {
    JsonValue details = baseDetails(source, tag);
    details.set("msg", obj);
    return details;
  });
}

void Tracer::log(std::string_view source, std::string_view tag) { logPlain(Level::Debug, source, tag); }
void Tracer::logWarning(std::string_view source, std::string_view tag) { logPlain(Level::Warning, source, tag); }
void Tracer::logError(std::string_view source, std::string_view tag) { logPlain(Level::Error, source, tag); }

void Tracer::installEventSink(std::shared_ptr<ITraceEventSink> sink) {
  const std::uint64_t generation = currentGeneration();
  WriterSlot& slot = writerSlot();
  platform::MutexLock lock(&slot.m);
  slot.sink = std::move(sink);
  slot.sinkGeneration = generation;
}

void Tracer::setEventWriterForTesting(EventWriter writer) {
  auto shared = writer ? std::make_shared<const EventWriter>(std::move(writer)) : nullptr;
  WriterSlot& slot = writerSlot();
  platform::MutexLock lock(&slot.m);
  slot.writer = std::move(shared);
}

std::string Tracer::toJSON(const JsonValue& object) {
  JsonValue::WriteResult written = object.write(true);
  if (written.text) return *written.text;
  const std::string desc = description(object);
  logError("Tracer", "Cannot serialize", "object: " + desc);
  return "Cannot serialize: " + desc;
}

std::string Tracer::description(const JsonValue& object) {
  std::string out;
  describeInto(JsonAccess::raw(object), out);
  return out;
}

}  // namespace kelto
