#include "events/EventDataFile.h"

#include <cstdint>
#include <filesystem>

#include <utf8proc.h>

#include "foundation/FileHelpers.h"
#include "foundation/Tracer.h"
#include "platform/FileSystem.h"
#include "platform/Random.h"

namespace kelto {

std::int64_t EventDataFile::countCharacters(std::string_view text) {
  // A character is a user-perceived one (an extended grapheme cluster), as the platform's text
  // counts them; utf8proc knows the Unicode break rules.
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

EventDataFile::EventDataFile(const std::function<std::string(const std::string&)>& getFilePath) {
  const std::string name = std::string(FILE_PREFIX) + "_" + platform::uuidString() + "." + FILE_EXTENSION;
  filePath_ = getFilePath(name);
  stream_ = FileHelpers::createAndOpenFile(filePath_);
}

EventDataFile::~EventDataFile() { close(); }

void EventDataFile::writeLine(std::string_view line) {
  if (!stream_) return;
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back(NEW_LINE);
  std::string error;
  if (!stream_->write(bytes, &error)) {
    // A full disk must not stop the recorder; the line is lost, the next one is tried again.
    traceError("EventDataFile.writeLine : could not write to '" + filePath_ + "': '" + error + "'");
  }
  // The count runs two ahead per line on purpose: it is what the roll-over has always used.
  numCharactersWritten_ += countCharacters(line) + 2;
}

void EventDataFile::close() {
  if (stream_) stream_->close();
}

bool EventDataFile::isEventDataFile(const std::string& path) {
  if (PathHelper::getFileExtension(path) != FILE_EXTENSION) return false;
  const std::string name = std::filesystem::path(path).filename().string();
  return name.rfind(FILE_PREFIX, 0) == 0;
}

}  // namespace kelto
