#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelto/Date.h"
#include "platform/Status.h"
#include "platform/Sync.h"

namespace kelto::platform {

using Bytes = std::vector<std::uint8_t>;

// What the file system tells about one item.
struct FileAttributes {
  std::uint64_t size = 0;
  // The birth time where the file system records one, else the modification time. Under a
  // virtual clock, a file created by createFile was born at that clock's time.
  Date creationDate = 0;
  Date modificationDate = 0;
  bool isDirectory = false;
  bool isRegularFile = false;
  // Permission bits only (e.g. 0600).
  unsigned posixPermissions = 0;
};

// A file opened for writing. Writes go straight to the descriptor (no user-space buffer), so
// nothing written is lost when the process ends. Safe from any thread; closed on destruction.
class FileHandle {
 public:
  enum class Position { Start, End };

  // Opens an existing file for writing, without truncating it, positioned at its start or its
  // end. The system's reason when the file cannot be opened.
  static StatusOr<std::unique_ptr<FileHandle>> openForWriting(const std::string& path,
                                                              Position position = Position::Start);

  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // All of the bytes, at the current offset; the system's reason when not all could be written.
  // *written, when given, receives how many of them reached the file (all, or fewer on failure).
  Status write(std::string_view bytes, std::size_t* written = nullptr);
  Status write(const Bytes& bytes);
  // Cuts the file to the size and moves the offset there; the system's reason when it refuses.
  Status truncate(std::uint64_t size);
  // Moves to the end and answers the new offset.
  std::uint64_t seekToEnd();
  std::uint64_t offset() const;
  // Flushes to stable storage.
  bool synchronize();
  void close();
  bool isOpen() const;
  const std::string& path() const { return path_; }

 private:
  FileHandle(int fd, std::string path);
  mutable Mutex m_;
  int fd_ GUARDED_BY(m_);
  std::string path_;
};

// The platform's file operations. None throws; a failure returns the system's description of it
// ("No such file or directory"). Files are created with mode 0600 and
// directories with 0700: what the library stores must not be readable by other users.
class FileSystem {
 public:
  // Platform::instance().documentsDirectory(), created (0700) on the first call when missing.
  static std::string documentsDirectory();

  static bool exists(const std::string& path);
  static bool isDirectory(const std::string& path);
  static bool isReadable(const std::string& path);
  static bool isWritable(const std::string& path);

  // Creates the file with the contents, replacing any file already there (mode 0600). False when
  // the parent directory is missing or the path cannot be written.
  static Status createFile(const std::string& path, const Bytes& contents = {});
  // Creates the directory (0700), with its missing parents when intermediates is true. An
  // existing directory counts as success.
  static Status createDirectory(const std::string& path, bool intermediates = true);

  // The whole content; absent when missing, unreadable or not a regular file (a directory).
  static StatusOr<Bytes> readFile(const std::string& path);

  // Removes a file, or a directory with everything in it. False when nothing is there.
  static Status removeItem(const std::string& path);

  // Attributes of the item itself (a symbolic link is followed).
  static StatusOr<FileAttributes> attributes(const std::string& path);

  // Full paths ("dir/name") of the entries directly inside the directory, hidden ones included,
  // "." and ".." excluded, in the directory's own order. Absent when it cannot be listed.
  static StatusOr<std::vector<std::string>> contentsOfDirectory(const std::string& path);

  // Walks everything under the directory, files and directories at every depth, calling the
  // visitor with each entry's path relative to the directory ("sub", "sub/file.log"), a directory
  // before its contents. False (visitor never called) when the directory cannot be opened.
  // Symbolic links to directories are reported but not entered.
  static bool enumerate(const std::string& directory,
                        const std::function<void(const std::string& relativePath)>& visitor);
};

}  // namespace kelto::platform
