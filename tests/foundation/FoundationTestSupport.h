#pragma once

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "events/EventType.h"
#include "events/TraceEventRecorder.h"
#include "foundation/FileLogger.h"
#include "foundation/Tracer.h"
#include "kelto/JsonValue.h"

namespace kelto::testing {

// Collects the events Tracer hands over, for the life of the object.
class EventCapture {
 public:
  struct Event {
    EventType type;
    JsonValue details;
  };

  EventCapture() {
    Tracer::setEventWriterForTesting([this](TraceLevel level, const JsonValue& details) {
      std::lock_guard<std::mutex> lock(m_);
      events_.push_back({eventTypeOf(level), details});
    });
  }
  ~EventCapture() { Tracer::setEventWriterForTesting(nullptr); }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(m_);
    return events_;
  }

 private:
  mutable std::mutex m_;
  std::vector<Event> events_;
};

// Every line of the log file once the sink has written what it was handed.
inline std::vector<std::string> logFileLines() {
  FileLogger::instance().flush();
  std::ifstream in(FileLogger::instance().path());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines as handed to the sink, without the date stamp the sink puts before each (the
// simulated clock stands still, so every stamp is the same). A file line without the stamp
// continues the line before it (pretty JSON spans several).
inline std::vector<std::string> sinkLines(double now) {
  const std::string stamp = FileLogger::formatDate(now) + " ";
  std::vector<std::string> lines;
  for (const std::string& line : logFileLines()) {
    if (line.rfind(stamp, 0) == 0) {
      lines.push_back(line.substr(stamp.size()));
    } else if (!lines.empty()) {
      lines.back() += "\n" + line;
    } else {
      lines.push_back("<unstamped> " + line);
    }
  }
  return lines;
}

}  // namespace kelto::testing
