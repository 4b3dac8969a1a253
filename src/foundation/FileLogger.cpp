#include "foundation/FileLogger.h"

#include <cmath>
#include <cstdio>
#include <future>
#include <utility>

#include "foundation/FileHelpers.h"
#include "foundation/LibraryQueue.h"
#include "platform/Clock.h"
#include "platform/PerPlatform.h"

namespace kelto {
namespace {

thread_local int tBusy = 0;

struct BusyScope {
  BusyScope() { ++tBusy; }
  ~BusyScope() { --tBusy; }
};

}  // namespace

platform::PerPlatform<FileLogger>& FileLogger::loggers() {
  // Never destroyed: any thread may still hand over a line while the process exits.
  static auto* logger = new platform::PerPlatform<FileLogger>([] { return new FileLogger; });
  return *logger;
}

FileLogger& FileLogger::instance() { return loggers().get(); }

FileLogger* FileLogger::ifBuilt() { return loggers().ifBuilt(); }

bool FileLogger::isBusyOnThisThread() { return tBusy > 0; }

FileLogger::FileLogger() : queue_(std::make_unique<platform::OperationQueue>("brisko:FileLogger", 1)) {
  BusyScope busy;
  path_ = platform::FileSystem::documentsDirectory() + "/log.txt";
  if (!platform::FileSystem::exists(path_)) {
    FileHelpers::createFile(path_);  // its answer is not looked at: the open below decides
  }
  auto opened = platform::FileHandle::openForWriting(path_, platform::FileHandle::Position::End);
  platform::MutexLock lock(&m_);
  if (opened.ok()) {
    size_ = (*opened)->offset();
    fileHandle_ = std::move(*opened);
  }
}

void FileLogger::log(std::string_view text) {
  const Date date = platform::now();
  bool needsDrain = false;
  std::size_t waiting = 0;
  {
    platform::MutexLock lock(&pendingMutex_);
    if (closed_) return;
    pushLocked(date, text);
    needsDrain = !drainPosted_;
    waiting = pendingBytes_;
  }
  if (needsDrain) wakeQueue(waiting);
}

void FileLogger::logAll(const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  const Date date = platform::now();
  bool needsDrain = false;
  std::size_t waiting = 0;
  {
    platform::MutexLock lock(&pendingMutex_);
    if (closed_) return;
    for (const auto& text : texts) pushLocked(date, text);
    needsDrain = !drainPosted_;
    waiting = pendingBytes_;
  }
  if (needsDrain) wakeQueue(waiting);
}

namespace {
// The sink whose drain the block this thread runs will post at its end, if any.
thread_local const FileLogger* tDrainAtEndOfBlock = nullptr;
}  // namespace

// A block of the library's queue often writes a line per recipe for thousands of recipes:
// waking the sink's queue for every few of them costs the writer a wake each time. Such a block
// hands its lines over at once but posts the drain at its own end, or as soon as kWakeBytes
// wait. Any other thread posts it at once: a block of another queue may run the host's code,
// which may take its time, and its lines must not wait for it.
void FileLogger::wakeQueue(std::size_t waiting) {
  if (tDrainAtEndOfBlock == this) {
    if (waiting < kWakeBytes) return;
  } else if (tDrainAtEndOfBlock == nullptr && LibraryQueue::isCurrent() &&
             platform::SerialQueue::atEndOfCurrentBlock([this] {
               tDrainAtEndOfBlock = nullptr;
               postDrain();
             })) {
    tDrainAtEndOfBlock = this;
    return;
  }
  postDrain();
}

void FileLogger::postDrain() {
  {
    platform::MutexLock lock(&pendingMutex_);
    if (drainPosted_ || pending_.empty()) return;
    drainPosted_ = true;
  }
  queue_->addOperation([this] { drain(); });
}

void FileLogger::Lines::dropFirst() {
  firstOffset += marks[first].size;
  ++first;
  // The dropped part is given back once it is most of the list, so a list that keeps dropping
  // while the disk is stuck stays within its bound.
  if (first == marks.size()) {
    clear();
  } else if (first >= 1024 && first * 2 > marks.size()) {
    texts.erase(0, firstOffset);
    marks.erase(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(first));
    first = 0;
    firstOffset = 0;
  }
}

void FileLogger::Lines::clear() {
  texts.clear();
  marks.clear();
  first = 0;
  firstOffset = 0;
}

void FileLogger::pushLocked(Date date, std::string_view text) {
  // Never waits: a line may come from any thread, the event recorder's included.
  while (!pending_.empty() && pendingBytes_ + text.size() > kMaxQueuedBytes) {
    pendingBytes_ -= pending_.marks[pending_.first].size;
    pending_.dropFirst();
    ++droppedLines_;
  }
  pendingBytes_ += text.size();
  // Copied into the list's own text: the caller's buffer is freed by the caller's thread, and
  // the list's room is used again drain after drain instead of one allocation per line.
  pending_.texts.append(text);
  pending_.marks.push_back(Mark{date, text.size()});
}

// Runs on the sink's queue and goes on until nothing waits; only then may log() post again.
void FileLogger::drain() {
  BusyScope busy;
  Lines& lines = draining_;
  // Kept from one drain to the next: most drains are a few lines, and a fresh buffer each time
  // would grow into new memory line by line.
  std::string& chunk = chunk_;
  bool offsetChecked = false;  // the zone's offset was looked up for stampSecond_ in this batch
  auto stampFor = [&](Date date) -> const std::string& {
    // Lines mostly share their second: the stamp is formatted once per second, and the zone's
    // offset looked up once per second of each batch. A zone change is seen from the next
    // batch on, as it would be had it come a moment later.
    const long long second = static_cast<long long>(std::floor(date));
    if (stamp_.empty() || second != stampSecond_ || !offsetChecked) {
      const long offset = platform::secondsFromGMT(date);
      if (stamp_.empty() || second != stampSecond_ || offset != stampOffset_) {
        stamp_ = formatDate(date);
        stampSecond_ = second;
        stampOffset_ = offset;
      }
      offsetChecked = true;
    }
    return stamp_;
  };
  for (;;) {
    std::size_t dropped = 0;
    {
      platform::MutexLock lock(&pendingMutex_);
      if (pending_.empty()) {
        drainPosted_ = false;
        // What a burst grew is not kept for ever.
        if (chunk.capacity() > kKeptChunkBytes) std::string().swap(chunk);
        if (lines.texts.capacity() > kKeptChunkBytes) lines = Lines{};
        if (pending_.texts.capacity() > kKeptChunkBytes) pending_ = Lines{};
        return;
      }
      // The list's room goes back to log() for the next lines.
      std::swap(lines, pending_);
      pendingBytes_ = 0;
      dropped = std::exchange(droppedLines_, 0);
    }
    offsetChecked = false;
    chunk.clear();
    auto append = [&](Date date, std::string_view text) {
      const std::string& stamped = stampFor(date);
      const std::size_t size = stamped.size() + text.size() + 2;
      {
        platform::MutexLock lock(&m_);
        const std::uint64_t projected = size_ + chunk.size();
        if (projected > 0 && projected + size > kMaxFileSize && fileHandle_) {
          // The lines so far belong to the file that is about to become the older one.
          if (!chunk.empty()) {
            if (fileHandle_->write(chunk)) {
              size_ += chunk.size();
            } else {
              size_ = fileHandle_->offset();
            }
            chunk.clear();
          }
          if (size_ > 0 && size_ + size > kMaxFileSize) rotate();
        }
      }
      chunk.append(stamped).append(" ").append(text).append("\n");
    };
    if (dropped > 0) {
      append(lines.marks[lines.first].date,
             "!WARNING!: FileLogger.log : " + std::to_string(dropped) +
                 " lines were dropped, the oldest first, while the log file could not keep up");
    }
    const std::string_view texts = lines.texts;
    std::size_t offset = lines.firstOffset;
    for (std::size_t i = lines.first; i < lines.marks.size(); ++i) {
      append(lines.marks[i].date, texts.substr(offset, lines.marks[i].size));
      offset += lines.marks[i].size;
    }
    write(chunk);
    lines.clear();
  }
}

void FileLogger::close() {
  {
    platform::MutexLock lock(&pendingMutex_);
    if (closed_) return;
    closed_ = true;
  }
  postDrain();
  // A drain posted once the worker has ended runs on its poster's thread and finds no file.
  queue_->stop();
  platform::MutexLock lock(&m_);
  fileHandle_.reset();
}

bool FileLogger::hasFileHandle() const {
  platform::MutexLock lock(&m_);
  return fileHandle_ != nullptr;
}

void FileLogger::flush() {
  if (queue_->isCurrent()) return;
  // Lines whose drain waits for the end of the caller's block are written first.
  postDrain();
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> written = done->get_future();
  queue_->addOperation([done] { done->set_value(); });
  written.wait();
}

void FileLogger::write(const std::string& stamped) {
  platform::MutexLock lock(&m_);
  if (!fileHandle_ || stamped.empty()) return;
  if (size_ > 0 && size_ + stamped.size() > kMaxFileSize) rotate();
  if (!fileHandle_) return;
  if (fileHandle_->write(stamped)) {
    size_ += stamped.size();
  } else {
    size_ = fileHandle_->offset();
  }
}

// From the queue.
void FileLogger::rotate() {
  fileHandle_.reset();
  const std::string older = path_ + ".1";
  if (std::rename(path_.c_str(), older.c_str()) != 0) {
    std::fprintf(stderr, "FileLogger.rotate : could not rename '%s' to '%s'\n", path_.c_str(), older.c_str());
  }
  FileHelpers::createFile(path_);
  auto opened = platform::FileHandle::openForWriting(path_, platform::FileHandle::Position::End);
  fileHandle_ = opened.ok() ? std::move(*opened) : nullptr;
  size_ = fileHandle_ ? fileHandle_->offset() : 0;
}

std::string FileLogger::formatDate(Date date) {
  // Worked out from the platform's GMT offset rather than localtime_r, whose time-zone state is
  // not safe against the other threads stamping lines or reading the clock.
  const long offset = platform::secondsFromGMT(date);
  const long long local = static_cast<long long>(std::floor(date)) + offset;
  long long days = local / 86400;
  long long secondsOfDay = local % 86400;
  if (secondsOfDay < 0) {
    secondsOfDay += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  const int hour = static_cast<int>(secondsOfDay / 3600);
  const int minute = static_cast<int>(secondsOfDay % 3600 / 60);
  const int second = static_cast<int>(secondsOfDay % 60);
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;

  std::string zone = "GMT";
  if (offset != 0) {
    const long magnitude = offset < 0 ? -offset : offset;
    char buffer[48];
    if (magnitude % 3600 == 0) {
      std::snprintf(buffer, sizeof buffer, "%c%ld", offset < 0 ? '-' : '+', magnitude / 3600);
    } else {
      std::snprintf(buffer, sizeof buffer, "%c%ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600,
                    magnitude % 3600 / 60);
    }
    zone += buffer;
  }
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%lld/%lld/%02lld, %d:%02d:%02d %s %s", month, day, ((year % 100) + 100) % 100,
                hour12, minute, second, hour < 12 ? "AM" : "PM", zone.c_str());
  return buffer;
}

}  // namespace kelto
