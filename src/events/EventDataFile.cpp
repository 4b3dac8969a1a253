#include "events/EventDataFile.h"

#include <cstdint>
#include <filesystem>

#include "foundation/FileHelpers.h"
#include "foundation/Tracer.h"
#include "platform/FileSystem.h"
#include "platform/Random.h"

namespace kelto {

namespace {

// Decodes one code point; an invalid or truncated sequence yields its first byte alone.
char32_t decode(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= text.size()) return -1;
    const auto b = static_cast<unsigned char>(text[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0) {
    int c1 = cont(1);
    if (c1 >= 0) {
      i += 2;
      return (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
    }
  } else if ((b0 & 0xF0) == 0xE0) {
    int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1;
    if (c2 >= 0) {
      i += 3;
      return (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
    }
  } else if ((b0 & 0xF8) == 0xF0) {
    int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1, c3 = c2 >= 0 ? cont(3) : -1;
    if (c3 >= 0) {
      i += 4;
      return (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
    }
  }
  i += 1;
  return 0xFFFD;
}

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// Code points that continue the cluster before them: combining marks of the common scripts,
// variation selectors, emoji modifiers, tags and the joiners.
bool isExtend(char32_t c) {
  return in(c, 0x0300, 0x036F) || in(c, 0x0483, 0x0489) || in(c, 0x0591, 0x05BD) || c == 0x05BF ||
         in(c, 0x05C1, 0x05C2) || in(c, 0x05C4, 0x05C5) || c == 0x05C7 || in(c, 0x0610, 0x061A) ||
         in(c, 0x064B, 0x065F) || c == 0x0670 || in(c, 0x06D6, 0x06DC) || in(c, 0x06DF, 0x06E4) ||
         in(c, 0x06E7, 0x06E8) || in(c, 0x06EA, 0x06ED) || in(c, 0x0900, 0x0903) || in(c, 0x093A, 0x094F) ||
         in(c, 0x0951, 0x0957) || in(c, 0x0962, 0x0963) || in(c, 0x0981, 0x0983) || in(c, 0x09BC, 0x09D7) ||
         in(c, 0x0E31, 0x0E31) || in(c, 0x0E34, 0x0E3A) || in(c, 0x0E47, 0x0E4E) || in(c, 0x1AB0, 0x1AFF) ||
         in(c, 0x1DC0, 0x1DFF) || c == 0x200C || c == 0x200D || in(c, 0x20D0, 0x20FF) ||
         in(c, 0x302A, 0x302F) || in(c, 0x3099, 0x309A) || in(c, 0xFE00, 0xFE0F) || in(c, 0xFE20, 0xFE2F) ||
         in(c, 0x1F3FB, 0x1F3FF) || in(c, 0xE0020, 0xE007F) || in(c, 0xE0100, 0xE01EF) ||
         in(c, 0x1160, 0x11FF);  // Hangul medial vowels and final consonants join their syllable
}

bool isRegionalIndicator(char32_t c) { return in(c, 0x1F1E6, 0x1F1FF); }

bool isPictographic(char32_t c) {
  return in(c, 0x1F000, 0x1FAFF) || in(c, 0x2600, 0x27BF) || in(c, 0x2300, 0x23FF) || in(c, 0x2B00, 0x2BFF) ||
         c == 0x00A9 || c == 0x00AE || c == 0x203C || c == 0x2049 || c == 0x2122;
}

}  // namespace

std::int64_t EventDataFile::countCharacters(std::string_view text) {
  std::int64_t count = 0;
  std::size_t i = 0;
  char32_t previous = 0;
  bool afterJoiner = false;
  int regionalRun = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // Plain ASCII, what nearly every record holds: one byte is one character, except CR LF.
      i += 1;
      if (!(b == '\n' && previous == '\r')) ++count;
      previous = b;
      afterJoiner = false;
      regionalRun = 0;
      continue;
    }
    const char32_t c = decode(text, i);
    bool joins = false;
    if (count > 0) {
      if (isExtend(c)) {
        joins = true;
      } else if (afterJoiner && isPictographic(c)) {
        joins = true;
      } else if (isRegionalIndicator(c) && regionalRun % 2 == 1) {
        joins = true;
      }
    }
    if (!joins) ++count;
    regionalRun = isRegionalIndicator(c) ? regionalRun + 1 : 0;
    afterJoiner = c == 0x200D;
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
