#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

namespace platform {
class FileHandle;
}

// One open event file: records are appended a line at a time until the recorder rolls over to the
// next file. The running count, not the size on disk, decides the roll-over.
//
// Lines are gathered and reach the file together with one write at writePending(), so a batch of
// records costs one system call. Only whole lines are ever left in the file: after a short write
// (a full disk) the file is cut back to the end of its last whole line, and the lines that did not
// fit are held, bounded, to be written again with the next write.
class EventDataFile {
 public:
  static constexpr const char* FILE_PREFIX = "edf";
  static constexpr const char* FILE_EXTENSION = "log";
  static constexpr char NEW_LINE = '\n';
  // What may wait for room on the disk; past it the oldest waiting lines are dropped.
  static constexpr std::size_t kMaxHeldBytes = 1024 * 1024;

  // Makes a new file name, asks getFilePath for its full path and creates the file there. When
  // the file cannot be created the object exists without a handle and takes no lines.
  explicit EventDataFile(const std::function<std::string(const std::string&)>& getFilePath);
  ~EventDataFile();
  EventDataFile(const EventDataFile&) = delete;
  EventDataFile& operator=(const EventDataFile&) = delete;

  std::int64_t numCharactersWritten() const { return numCharactersWritten_; }
  const std::string& filePath() const { return filePath_; }
  bool hasHandle() const { return stream_ != nullptr; }

  // Appends the line and its line feed to what the next writePending() writes, and counts it.
  // Without a handle the line is lost and nothing is counted. Lost lines (these, and those
  // dropped past the bound) are said once per process on standard error.
  void appendLine(std::string_view line);
  // Writes everything appended (and anything held from a short write) in one write. False when
  // not all of it reached the file; the failure is one error line for the whole batch.
  bool writePending();
  // appendLine and writePending together.
  void writeLine(std::string_view line);
  // Writes what is pending, then closes the file. Lines still held for want of room stay here
  // for takeHeldLines().
  void close();

  // Lines that could not be written (whole lines, each with its line feed); they leave the file.
  std::string takeHeldLines();
  // Lines of an earlier file still waiting for room: written first with the next write, and not
  // counted again. Without a handle they are dropped with an error line. An empty text only
  // lends its storage to the lines to come.
  void holdLines(std::string lines);
  std::size_t heldBytes() const { return pending_.size(); }

  // Mends the bytes just read from an event file, and the file itself, when its last line lacks
  // its line feed, as a write cut short by a kill leaves it: a last line that is a whole record
  // gets its line feed, any other is cut off; every whole line stays. One error line names the
  // file. Returns whether anything was mended.
  static bool repairTornTail(const std::string& path, std::vector<std::uint8_t>& bytes);

  // True for a path whose extension is exactly "log" and whose last component starts with "edf".
  static bool isEventDataFile(const std::string& path);

  // User-perceived characters (extended grapheme clusters) of UTF-8 text.
  static std::int64_t countCharacters(std::string_view text);

 private:
  void dropOldestPastTheBound();
  void reportDropped();

  std::int64_t numCharactersWritten_ = 0;
  std::string filePath_;
  std::shared_ptr<platform::FileHandle> stream_;
  // Bytes appended but not yet in the file: whole lines only.
  std::string pending_;
  // The file's size as far as whole lines go.
  std::uint64_t bytesOnDisk_ = 0;
  // Records dropped past the bound and not yet reported: one line says how many once the disk
  // takes lines again (or the file is closed).
  std::size_t droppedRecords_ = 0;
};

}  // namespace kelto
