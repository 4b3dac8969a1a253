/*
 * Reads back what the SDK has written to disk, so that place tests can check recorded events and
 * log text. Both routes flush the writer first and then read whole files under the documents
 * directory. Nothing is remembered between calls, so a second call returns the earlier entries
 * again.
 */
#include "PlacesTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "events/EventType.h"
#include "events/KeltoEventDataRecorder.h"
#include "events/EventDataRecorderDispatcher.h"
#include "events/SdkEventRecorder.h"
#include "foundation/FileLogger.h"
#include "platform/Platform.h"

namespace kelto::placestest {

namespace {

// A file that cannot be opened gives an empty vector, because the first getline already fails.
std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<JsonValue> personalizedPlaceEvents() {
  const auto& recorder = SdkEventRecorder::instance().eventRecorder();
  recorder->eventRecorder().flushSync();
  std::vector<std::string> files;
  std::error_code ec;
  // With the error code passed in, a logs directory that does not exist gives an empty loop
  // instead of an exception.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           platform::Platform::instance().documentsDirectory() + "/" + recorder->logsDirectory(), ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  // Directory iteration has no defined order; sorting by path makes the order of the events
  // repeatable.
  std::sort(files.begin(), files.end());
  std::vector<JsonValue> events;
  for (const auto& file : files) {
    for (const auto& line : readLines(file)) {
      auto parsed = JsonValue::parse(line);
      if (!parsed.value) continue;
      if ((*parsed.value)["event_type"].intValue() == EventTypes::rawValue(EventType::PersonalizedPlaceIdentified)) {
        events.push_back((*parsed.value)["details"]);
      }
    }
  }
  return events;
}

std::vector<std::string> logLines() {
  FileLogger::instance().flush();
  return readLines(platform::Platform::instance().documentsDirectory() + "/log.txt");
}

std::size_t countLinesContaining(const std::string& text) {
  const auto lines = logLines();
  // Counts lines, not occurrences: a line holding the text twice adds one.
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

}  // namespace kelto::placestest
