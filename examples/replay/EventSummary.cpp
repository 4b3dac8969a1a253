/*
 * Counts event records by type name from text that holds one JSON object a line, and lists the
 * files under a directory. countRecordsInDirectory reads each event file whole and passes its text
 * to addLines, which adds to the counts already there, so one RecordCounts gathers several files.
 * A directory that cannot be opened gives an empty result, not an exception.
 */
#include "EventSummary.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace replay {

namespace fs = std::filesystem;

std::string eventTypeName(long long number) {
  // The numbers are the upload format's, so they never change.
  static const std::map<long long, const char*> kNames = {
      {1, "Location"},
      {2, "SignificantLocation"},
      {3, "RecipeRegistered"},
      {4, "RecipeUnregistered"},
      {7, "SignificantChangeStart"},
      {8, "SignificantChangeStop"},
      {9, "TimeWindowChange"},
      {10, "CooldownFinished"},
      {11, "LocationNotAuthorized"},
      {12, "LocationAccuracyChange"},
      {13, "TriggerFired"},
      {14, "RecipeFired"},
      {15, "Visit"},
      {17, "PersonalizedPlaceIdentified"},
      {19, "Activity"},
      {20, "ActivityDetermined"},
      {1001, "Error"},
      {1002, "Warning"},
      {1003, "Debug"},
  };
  auto it = kNames.find(number);
  return it != kNames.end() ? it->second : "type " + std::to_string(number);
}

void RecordCounts::addLines(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // With exceptions off, a malformed line parses to a discarded value, which is not an object
    // and so counts as unreadable. The contains check must come before the lookup, because
    // operator[] on a const object requires the key to exist.
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object() || !record.contains("event_type") || !record["event_type"].is_number_integer()) {
      ++unreadable;
      continue;
    }
    ++byType[eventTypeName(record["event_type"].get<long long>())];
  }
}

// Lines counted as unreadable are left out of the sum.
int RecordCounts::total() const {
  int sum = 0;
  for (const auto& [name, count] : byType) sum += count;
  return sum;
}

RecordCounts countRecordsInDirectory(const std::string& directory) {
  RecordCounts counts;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    if (!entry.is_regular_file(ec) || entry.path().extension() != ".log") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    counts.addLines(content.str());
  }
  return counts;
}

std::vector<FileOnDisk> filesUnder(const std::string& directory) {
  std::vector<FileOnDisk> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(directory, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    files.push_back({fs::relative(it->path(), directory, ec).string(), it->file_size(ec)});
  }
  // Directory iteration has no specified order, so the sort is what makes the listing repeatable.
  std::sort(files.begin(), files.end(), [](const FileOnDisk& a, const FileOnDisk& b) { return a.path < b.path; });
  return files;
}

}  // namespace replay
