#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace replay {

// Record counts of event record lines, by event type name.
struct RecordCounts {
  std::map<std::string, int> byType;
  int unreadable = 0;  // lines that are not a record

  void addLines(const std::string& text);
  int total() const;
};

// The name of an event type number as records carry it ("Visit" for 15); "type N" for a number
// that names none.
std::string eventTypeName(long long number);

// Every event file (".log") in a directory, counted.
RecordCounts countRecordsInDirectory(const std::string& directory);

struct FileOnDisk {
  std::string path;  // relative to the data directory
  std::uintmax_t size = 0;
};
// Every regular file under a directory, sorted by path.
std::vector<FileOnDisk> filesUnder(const std::string& directory);

}  // namespace replay
