#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kelto/JsonValue.h"
#include "support/LoopbackServer.h"

namespace kelto::testing {

inline LoopbackReply replyOf(int status, std::string body) {
  LoopbackReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeWholeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The lines of a text, without their line feeds; a last line without one is kept as well.
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Regular files directly or deeper under the directory, sorted.
inline std::vector<std::string> filesUnder(const std::string& directory) {
  std::vector<std::string> files;
  std::error_code ec;
  if (!std::filesystem::exists(directory, ec)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every record under the directory, parsed, in file order (files sorted by name).
inline std::vector<JsonValue> recordsUnder(const std::string& directory) {
  std::vector<JsonValue> records;
  for (const auto& file : filesUnder(directory)) {
    for (const auto& line : splitLines(readWholeFile(file))) {
      auto parsed = JsonValue::parse(line);
      if (parsed.value) records.push_back(*parsed.value);
    }
  }
  return records;
}

}  // namespace kelto::testing
