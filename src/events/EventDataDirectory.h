#pragma once

#include <memory>
#include <string>
#include <vector>

#include "events/EventDataFile.h"

namespace kelto {

// One documents subdirectory holding event files: it makes them and lists them for upload.
class EventDataDirectory {
 public:
  // Computes the directory's path and creates it (with missing parents). A failure is one plain
  // line; the object is made all the same and its file creations then fail.
  explicit EventDataDirectory(std::string eventDir);

  const std::string& eventDir() const { return eventDir_; }
  const std::string& logFilePath() const { return logFilePath_; }
  void setLogFilePath(std::string path) { logFilePath_ = std::move(path); }

  std::unique_ptr<EventDataFile> createNewFile() const;

  // Every event file under the directory, subdirectories included, in walk order.
  std::vector<std::string> getFilesReadyForUploading() const;

  std::string getLogFilePath(const std::string& fileName) const;

 private:
  std::string eventDir_;
  std::string logFilePath_;
};

}  // namespace kelto
