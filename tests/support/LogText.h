/*
 * Reads the log file back as text and picks counts and JSON objects out of it, so tests can check
 * what was logged.
 */
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/JsonAccess.h"
#include "foundation/FileLogger.h"
#include "kelto/JsonValue.h"
#include "platform/Platform.h"

namespace kelto::testing {

// The whole of "log.txt" once every line handed to the line sink so far has been written.
inline std::string logText() {
  // Without the flush, lines still queued in the logger would be missing from the file read below.
  FileLogger::instance().flush();
  std::ifstream in(platform::Platform::instance().documentsDirectory() + "/log.txt", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::size_t countOccurrences(const std::string& text, const std::string& needle) {
  // An empty needle matches at every position without moving the search on, so the loop below
  // would not end.
  if (needle.empty()) return 0;
  std::size_t count = 0;
  // Matches don't overlap: "aa" is counted twice in "aaaa", not three times.
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// The JSON objects logged as `sourceAndTag + " : " + object`, in the order they were written.
inline std::vector<JsonValue> loggedObjects(const std::string& text, const std::string& sourceAndTag) {
  std::vector<JsonValue> objects;
  const std::string needle = sourceAndTag + " : ";
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
    const std::size_t open = at + needle.size();
    if (open >= text.size() || text[open] != '{') continue;
    // Finds the matching brace by depth, ignoring braces inside strings: in {"a":"}"} the first }
    // is text and the second closes the object.
    int depth = 0;
    bool inString = false;
    std::size_t close = std::string::npos;
    for (std::size_t i = open; i < text.size(); ++i) {
      const char c = text[i];
      if (inString) {
        // Skips the escaped character, so \" does not end the string.
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          inString = false;
        }
      } else if (c == '"') {
        inString = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        close = i;
        break;
      }
    }
    // With no closing brace, as in a line cut short, the scan ends and the objects found so far
    // are returned.
    if (close == std::string::npos) break;
    // With exceptions turned off, malformed text yields a discarded value, which is left out of
    // the result.
    const auto parsed = nlohmann::json::parse(text.substr(open, close - open + 1), nullptr, false);
    if (!parsed.is_discarded()) objects.push_back(JsonAccess::fromRaw(parsed));
  }
  return objects;
}

}  // namespace kelto::testing
