#include "JsonLines.h"

#include <cstddef>
#include <string>

namespace replay {

class JsonLinesScanner {
 public:
  JsonLinesScanner(std::string_view text, JsonLines& out) : text_(text), out_(out) {}

  void run() {
    skipSpace();
    value("");
  }

 private:
  void skipSpace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  // Reads a string and returns its raw content: escapes are kept except \" and \\, which is all a
  // member name in a scenario needs to be found again.
  std::string string() {
    std::string out;
    ++pos_;  // opening quote
    while (pos_ < text_.size() && text_[pos_] != '"') {
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) {
        const char next = text_[pos_ + 1];
        if (next == '"' || next == '\\' || next == '/') {
          out.push_back(next);
        } else {
          out.push_back('\\');
          out.push_back(next);
        }
        pos_ += 2;
        continue;
      }
      out.push_back(text_[pos_++]);
    }
    ++pos_;  // closing quote
    return out;
  }

  // The text ends inside a container: the value the end lies in, or the one just before it, is
  // the innermost open container's last member. Deeper levels report first.
  void cut(const std::string& lastChild) {
    if (!cutSeen_) out_.last_ = lastChild;
    cutSeen_ = true;
  }

  void value(const std::string& pointer) {
    if (pos_ >= text_.size()) return;
    out_.lines_.emplace(pointer, line_);
    const char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      skipSpace();
      std::string lastChild = pointer;
      while (pos_ < text_.size() && !at('}')) {
        if (!at('"')) return cut(lastChild);
        const std::string name = string();
        lastChild = pointer + "/" + pointerToken(name);
        skipSpace();
        if (!at(':')) return cut(lastChild);
        ++pos_;
        skipSpace();
        value(lastChild);
        skipSpace();
        if (at(',')) {
          ++pos_;
          skipSpace();
        }
      }
      if (pos_ >= text_.size()) return cut(lastChild);
      ++pos_;
    } else if (c == '[') {
      ++pos_;
      skipSpace();
      std::size_t index = 0;
      std::string lastChild = pointer;
      while (pos_ < text_.size() && !at(']')) {
        lastChild = pointer + "/" + std::to_string(index++);
        value(lastChild);
        skipSpace();
        if (at(',')) {
          ++pos_;
          skipSpace();
        } else if (!at(']')) {
          return cut(lastChild);  // not JSON (a text cut short before its fault): nothing more to find
        }
      }
      if (pos_ >= text_.size()) return cut(lastChild);
      ++pos_;
    } else if (c == '"') {
      string();
    } else {
      // A number or a literal: runs to the next delimiter.
      while (pos_ < text_.size()) {
        const char d = text_[pos_];
        if (d == ',' || d == '}' || d == ']' || d == ' ' || d == '\t' || d == '\r' || d == '\n') break;
        ++pos_;
      }
    }
  }

  std::string_view text_;
  JsonLines& out_;
  std::size_t pos_ = 0;
  int line_ = 1;
  bool cutSeen_ = false;
};

JsonLines::JsonLines(std::string_view text) { JsonLinesScanner(text, *this).run(); }

int JsonLines::lineOf(const std::string& pointer) const {
  std::string p = pointer;
  for (;;) {
    if (auto it = lines_.find(p); it != lines_.end()) return it->second;
    if (p.empty()) return 1;
    p.erase(p.rfind('/'));
  }
}

int JsonLines::lineOfOffset(std::string_view text, std::size_t offset) {
  int line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
  }
  return line;
}

std::string pointerToken(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace replay
