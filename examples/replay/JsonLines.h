#pragma once

#include <map>
#include <string>
#include <string_view>

namespace replay {

// Where each value of a JSON text begins, by JSON pointer ("" for the root, "/recipes/0/name").
// Built after nlohmann has accepted the text, so every semantic error can name its line.
class JsonLines {
 public:
  // The text must be well-formed JSON; on anything else the map holds what was read so far.
  explicit JsonLines(std::string_view text);

  // 1-based line of the value at the pointer; the nearest enclosing value's line when the
  // pointer names a member that is absent; 1 when nothing matches.
  int lineOf(const std::string& pointer) const;

  // Over a text cut short at a syntax error: the value the cut lies in or right after (the
  // innermost open container's last member). Empty for a complete text.
  const std::string& lastPointer() const { return last_; }

  // 1-based line of a byte offset (as nlohmann's parse errors report them).
  static int lineOfOffset(std::string_view text, std::size_t offset);

 private:
  friend class JsonLinesScanner;
  std::map<std::string, int> lines_;
  std::string last_;
};

// Escapes a member name for a JSON pointer ("~" and "/").
std::string pointerToken(std::string_view name);

}  // namespace replay
