#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kelto {

namespace platform {
class FileHandle;
}

// One open event file: records are appended a line at a time until the recorder rolls over to the
// next file. The running count, not the size on disk, decides the roll-over.
class EventDataFile {
 public:
  static constexpr const char* FILE_PREFIX = "edf";
  static constexpr const char* FILE_EXTENSION = "log";
  static constexpr char NEW_LINE = '\n';

  // Makes a new file name, asks getFilePath for its full path and creates the file there. When
  // the file cannot be created the object exists without a handle and takes no lines.
  explicit EventDataFile(const std::function<std::string(const std::string&)>& getFilePath);
  ~EventDataFile();
  EventDataFile(const EventDataFile&) = delete;
  EventDataFile& operator=(const EventDataFile&) = delete;

  std::int64_t numCharactersWritten() const { return numCharactersWritten_; }
  const std::string& filePath() const { return filePath_; }
  bool hasHandle() const { return stream_ != nullptr; }

  // Appends the line and its line feed in one write, so a crash can never glue two lines
  // together. Without a handle the line is lost and nothing is counted.
  void writeLine(std::string_view line);
  void close();

  // True for a path whose extension is exactly "log" and whose last component starts with "edf".
  static bool isEventDataFile(const std::string& path);

  // User-perceived characters (extended grapheme clusters) of UTF-8 text.
  static std::int64_t countCharacters(std::string_view text);

 private:
  std::int64_t numCharactersWritten_ = 0;
  std::string filePath_;
  std::shared_ptr<platform::FileHandle> stream_;
};

}  // namespace kelto
