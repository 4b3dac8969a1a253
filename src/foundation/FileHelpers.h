#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace kelto {

// The file operations the library's components share. They never throw: a failure answers an
// absent, false or empty result; createAndOpenFile, readFile, removeFile and attributesOfFile also
// log it as an error (under the caller's loggingSource, the operation's name as the tag, paths
// and errors between single quotes). Files are created owner-only (0600), they hold location history.
class FileHelpers {
 public:
  FileHelpers() = delete;

  // The entries directly inside the directory (hidden ones too, no descent), as file URLs
  // ("file://" + path); empty when it cannot be listed. Logs nothing.
  static std::vector<std::string> getObjectsInDirectory(const std::string& path);

  // Creates an empty file at the path, replacing one that is there. Logs nothing.
  static bool createFile(const std::string& path);

  // A new, empty file opened for writing at its start; absent (logged) when it cannot be created
  // or written.
  static std::unique_ptr<platform::FileHandle> createAndOpenFile(const std::string& path);

  // Every entry below the directory, files and directories at every depth, as the directory path
  // joined to the entry's relative path; the evaluator runs on the caller's thread, in walk order.
  static void enumerateFilesInDirectory(const std::string& path,
                                        const std::function<void(const std::string&)>& evaluator);

  static std::vector<std::string> getFilesInDirectory(const std::string& path);

  static std::optional<platform::Bytes> readFile(const std::string& path, std::string_view loggingSource);

  static bool removeFile(const std::string& path, std::string_view loggingSource);

  static std::optional<platform::FileAttributes> attributesOfFile(const std::string& path,
                                                                  std::string_view loggingSource);
};

struct PathHelper {
  PathHelper() = delete;

  // The text after the last "." of the whole path (directory names included); empty when there is
  // no dot or the path ends with it.
  static std::string getFileExtension(std::string_view path);
};

}  // namespace kelto
