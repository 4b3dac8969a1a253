#include "events/EventDataFile.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include <utf8proc.h>

#include "foundation/FileHelpers.h"
#include "foundation/Tracer.h"
#include "kelto/JsonValue.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Random.h"

namespace kelto {

namespace {

bool isAscii(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (word & kHighBits) return false;
    p += 8;
    n -= 8;
  }
  while (n > 0) {
    if (static_cast<unsigned char>(*p) & 0x80u) return false;
    ++p;
    --n;
  }
  return true;
}

// Line feeds found with memchr: a full disk makes every write count what waits, up to the whole
// bound, and a byte-by-byte loop over it dominated such a write.
std::size_t countLines(std::string_view text) {
  std::size_t lines = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* feed = std::memchr(p, EventDataFile::NEW_LINE, static_cast<std::size_t>(end - p));
    if (feed == nullptr) break;
    ++lines;
    p = static_cast<const char*>(feed) + 1;
  }
  return lines;
}

std::int64_t countGraphemeClusters(std::string_view text) {
  std::int64_t count = 0;
  std::size_t i = 0;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  while (i < text.size()) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &c);
    if (used <= 0) {
      // A broken sequence counts its first byte as a character of its own.
      used = 1;
      c = 0xFFFD;
      state = 0;
      previous = -1;
    }
    i += static_cast<std::size_t>(used);
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, c, &state)) ++count;
    previous = c;
  }
  return count;
}

// Records lost for want of a file or of room are said on standard error too, once per process:
// the log file that the error lines go to is then most likely just as unwritable.
void sayRecordsAreLost(const std::string& why) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  platform::warnOnStandardError("event records are lost: " + why);
}

}  // namespace

std::int64_t EventDataFile::countCharacters(std::string_view text) {
  // A character is a user-perceived one (an extended grapheme cluster), as the platform's text
  // counts them. In ASCII every byte is a cluster of its own except that CR LF is one, so the
  // usual record line is counted without asking utf8proc; any other text goes through its rules.
  if (!isAscii(text)) return countGraphemeClusters(text);
  auto count = static_cast<std::int64_t>(text.size());
  for (const void* cr = std::memchr(text.data(), '\r', text.size()); cr != nullptr;) {
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data());
    if (at + 1 < text.size() && text[at + 1] == '\n') --count;
    cr = at + 1 < text.size() ? std::memchr(text.data() + at + 1, '\r', text.size() - at - 1) : nullptr;
  }
  return count;
}

EventDataFile::EventDataFile(const std::function<std::string(const std::string&)>& getFilePath) {
  const std::string name = std::string(FILE_PREFIX) + "_" + platform::uuidString() + "." + FILE_EXTENSION;
  filePath_ = getFilePath(name);
  stream_ = FileHelpers::createAndOpenFile(filePath_);
}

EventDataFile::~EventDataFile() { close(); }

void EventDataFile::appendLine(std::string_view line) {
  if (!stream_) {
    sayRecordsAreLost("the event file '" + filePath_ + "' could not be created");
    return;
  }
  pending_.append(line);
  pending_.push_back(NEW_LINE);
  // The count runs two ahead per line on purpose: it is what the roll-over has always used.
  numCharactersWritten_ += countCharacters(line) + 2;
}

void EventDataFile::writeLine(std::string_view line) {
  appendLine(line);
  writePending();
}

bool EventDataFile::writePending() {
  if (!stream_ || pending_.empty()) return true;
  std::size_t written = 0;
  const platform::Status status = stream_->write(pending_, &written);
  if (status.ok()) {
    bytesOnDisk_ += written;
    pending_.clear();
    reportDropped();
    return true;
  }
  // Keep whole lines only: what reached the file past its last line feed is cut off again, so no
  // later line is glued to a torn one and no upload sends half a record.
  std::size_t whole = 0;
  if (written > 0) {
    const auto lastFeed = std::string_view(pending_.data(), written).rfind(NEW_LINE);
    if (lastFeed != std::string_view::npos) whole = lastFeed + 1;
  }
  if (written > whole) {
    if (const platform::Status cut = stream_->truncate(bytesOnDisk_ + whole); !cut.ok()) {
      traceError("EventDataFile.write : could not cut '" + filePath_ + "' back to its last whole line: '" +
                 cut.message() + "'");
    }
  }
  bytesOnDisk_ += whole;
  pending_.erase(0, whole);
  const std::size_t lines = countLines(pending_);
  traceError("EventDataFile.write : could not write to '" + filePath_ + "': '" + status.message() + "'; " +
             std::to_string(lines) + " records wait for the next write");
  dropOldestPastTheBound();
  return false;
}

void EventDataFile::dropOldestPastTheBound() {
  if (pending_.size() <= kMaxHeldBytes) return;
  std::size_t cut = 0;
  std::size_t dropped = 0;
  while (pending_.size() - cut > kMaxHeldBytes) {
    const auto feed = pending_.find(NEW_LINE, cut);
    cut = feed == std::string::npos ? pending_.size() : feed + 1;
    ++dropped;
  }
  pending_.erase(0, cut);
  droppedRecords_ += dropped;
  sayRecordsAreLost("'" + filePath_ + "' has no room for them on the disk");
}

void EventDataFile::reportDropped() {
  if (droppedRecords_ == 0) return;
  traceError("EventDataFile.write : " + std::to_string(droppedRecords_) +
             " records were dropped, the oldest first, while the disk had no room for them");
  droppedRecords_ = 0;
}

void EventDataFile::close() {
  if (!stream_) return;
  writePending();
  reportDropped();
  stream_->close();
}

std::string EventDataFile::takeHeldLines() {
  std::string held;
  held.swap(pending_);
  return held;
}

void EventDataFile::holdLines(std::string lines) {
  if (lines.empty()) {
    // Nothing waits, but the storage is kept: the lines of this file are gathered in it.
    if (pending_.empty() && lines.capacity() > pending_.capacity()) pending_.swap(lines);
    return;
  }
  if (!stream_) {
    const std::size_t count = countLines(lines);
    traceError("EventDataFile.write : '" + filePath_ + "' could not be created; " + std::to_string(count) +
               " records that waited for room are dropped");
    sayRecordsAreLost("the event file '" + filePath_ + "' could not be created");
    return;
  }
  lines.append(pending_);
  pending_.swap(lines);
  dropOldestPastTheBound();
}

bool EventDataFile::repairTornTail(const std::string& path, std::vector<std::uint8_t>& bytes) {
  if (bytes.empty() || bytes.back() == static_cast<std::uint8_t>(NEW_LINE)) return false;
  std::size_t whole = bytes.size();
  while (whole > 0 && bytes[whole - 1] != static_cast<std::uint8_t>(NEW_LINE)) --whole;
  const std::string_view last(reinterpret_cast<const char*>(bytes.data()) + whole, bytes.size() - whole);
  // A record is one JSON object, and no cut-off start of one is an object itself: a last line
  // that reads as one is whole and lost only its line feed.
  const JsonParseResult parsed = JsonValue::parse(last);
  const bool complete = parsed.value && parsed.value->isObject();
  platform::Status mended;
  if (auto opened = platform::FileHandle::openForWriting(path, platform::FileHandle::Position::Start); opened.ok()) {
    auto& handle = *opened;
    if (complete) {
      handle->seekToEnd();
      mended = handle->write(std::string_view(&NEW_LINE, 1));
    } else {
      mended = handle->truncate(whole);
    }
  } else {
    mended = opened.status();
  }
  if (complete) {
    bytes.push_back(static_cast<std::uint8_t>(NEW_LINE));
  } else {
    bytes.resize(whole);
  }
  Tracer::logError("EventDataFile", "repairTornTail",
                   std::string(complete ? "gave the last record its missing line feed"
                                        : "cut off a last line that a write left unfinished (" +
                                              std::to_string(last.size()) + " bytes)") +
                       (mended.ok() ? "" : ", in what is sent only (" + mended.message() + ")") + ", file: '" + path +
                       "'");
  return true;
}

bool EventDataFile::isEventDataFile(const std::string& path) {
  if (PathHelper::getFileExtension(path) != FILE_EXTENSION) return false;
  const std::string name = std::filesystem::path(path).filename().string();
  return name.rfind(FILE_PREFIX, 0) == 0;
}

}  // namespace kelto
