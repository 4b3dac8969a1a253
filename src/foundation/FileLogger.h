#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kelto/Date.h"
#include "platform/FileSystem.h"
#include "platform/SerialQueue.h"
#include "platform/Sync.h"

namespace kelto {

namespace platform {
template <class T>
class PerPlatform;
}

// The one line sink of the process. Every diagnostic line ends here. log() returns at once: the
// line waits in a list that the sink's own one-at-a-time queue takes as a whole, appending for
// each line the date, a blank, the line and a line feed to "log.txt" in the documents directory,
// in the order the lines were handed over, with one write for all of them. Lines handed over by
// a block of the library's queue are taken once the block ends (or once 64 KiB wait). The file
// is kept bounded: past 5 MiB it becomes "log.txt.1" (replacing an older one) and a fresh
// "log.txt" starts. The waiting list is bounded too: when the disk cannot keep up, the oldest
// waiting lines are dropped and one line says how many. (Event records have their own recorder
// and never pass here.)
class FileLogger {
 public:
  static FileLogger& instance();
  // The current platform's sink if it has been built, without building it (or the platform).
  static FileLogger* ifBuilt();

  void log(std::string_view text);
  // The lines in order, as log() of each would hand them over, under one lock and one stamp time.
  void logAll(const std::vector<std::string>& texts);

  // True while the sink holds an open handle on the log file.
  bool hasFileHandle() const;

  // Returns once every line handed over before the call has been written. For tests and orderly
  // shutdowns; called from the sink's own queue it returns at once.
  void flush();

  // Writes every line handed over so far, then closes the file and ends the sink's thread; later
  // lines are dropped. For the end of the platform's use.
  void close();

  const std::string& path() const { return path_; }

  // The date as the sink stamps its lines: short date, long time, in the default time zone
  // ("3/2/26, 8:00:00 AM GMT", "3/2/26, 1:30:00 PM GMT+5:30").
  static std::string formatDate(Date date);

  // True on a thread that is setting the sink up or writing one of its lines: a line produced
  // there (by the platform layer, say) must not come back into the sink.
  static bool isBusyOnThisThread();

  static constexpr std::uint64_t kMaxFileSize = 5u * 1024u * 1024u;
  // Above the file limit, so that a burst the file can take is never cut short here.
  static constexpr std::size_t kMaxQueuedBytes = 8u * 1024u * 1024u;
  // What a block of the library's queue may leave waiting before it posts the drain before its end.
  static constexpr std::size_t kWakeBytes = 64u * 1024u;

  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

 private:
  FileLogger();
  static platform::PerPlatform<FileLogger>& loggers();
  void pushLocked(Date date, std::string_view text) EXCLUSIVE_LOCKS_REQUIRED(pendingMutex_);
  // Posts the drain now, or at the end of the library queue's block the caller runs; waiting is
  // what waited after the caller's lines.
  void wakeQueue(std::size_t waiting) LOCKS_EXCLUDED(pendingMutex_);
  // Posts the drain unless one is posted or nothing waits.
  void postDrain() LOCKS_EXCLUDED(pendingMutex_);

  void drain();
  void write(const std::string& stamped) LOCKS_EXCLUDED(m_);
  void rotate() EXCLUSIVE_LOCKS_REQUIRED(m_);

  struct Mark {
    Date date;
    std::size_t size;
  };
  // Waiting lines: their texts end to end, and each one's date and length. The lines before
  // first were dropped; their text ends at firstOffset.
  struct Lines {
    std::string texts;
    std::vector<Mark> marks;
    std::size_t first = 0;
    std::size_t firstOffset = 0;
    bool empty() const { return first == marks.size(); }
    void dropFirst();
    void clear();
  };

  std::string path_;
  platform::Mutex pendingMutex_;
  Lines pending_ GUARDED_BY(pendingMutex_);
  // The lines one drain writes: touched only from the queue.
  Lines draining_;
  std::size_t pendingBytes_ GUARDED_BY(pendingMutex_) = 0;
  std::size_t droppedLines_ GUARDED_BY(pendingMutex_) = 0;
  bool drainPosted_ GUARDED_BY(pendingMutex_) = false;
  bool closed_ GUARDED_BY(pendingMutex_) = false;
  std::unique_ptr<platform::OperationQueue> queue_;
  // Written only at set-up and from the queue.
  mutable platform::Mutex m_;
  std::unique_ptr<platform::FileHandle> fileHandle_ GUARDED_BY(m_);
  std::uint64_t size_ GUARDED_BY(m_) = 0;
  // The text of one drain's write, and what of its room is kept for the next: touched only from
  // the queue.
  static constexpr std::size_t kKeptChunkBytes = 256u * 1024u;
  std::string chunk_;
  // The last stamp and the second and zone offset it was made for: touched only from the queue.
  std::string stamp_;
  long long stampSecond_ = 0;
  long stampOffset_ = 0;
};

}  // namespace kelto
