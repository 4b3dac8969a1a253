/*
 * Carries out file operations with direct POSIX and Linux calls, and turns errno into a Status
 * where the caller is to learn the reason. A FileHandle takes its mutex for each use of its
 * descriptor, and a descriptor of -1 means closed. The FileSystem functions keep no state between
 * calls: createFile fills a temporary file and renames it, and under a virtual clock leaves a
 * birth stamp on it that attributes later reads back. Removal and enumeration recurse through
 * helpers that do not enter symbolic links found on the way.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/Platform.h"

namespace kelto::platform {
namespace {

constexpr mode_t kDirectoryMode = 0700;

Status systemError(int code) { return Status::error(std::strerror(code)); }

Date toDate(const struct statx_timestamp& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Under a virtual clock (a replay, a test) a file's birth follows that clock, or a replay of days
// would see every file born today. The system's birth time cannot be set, so the virtual one is
// kept beside it in an extended attribute, which also survives a relaunch over the same files.
constexpr const char* kVirtualBirthAttribute = "user.kelto.virtual_birth";

const Clock* virtualClock() {
  if (!Platform::isFixed()) return nullptr;  // asking must not fix the platform
  const Clock& clock = Platform::instance().clock();
  return clock.isVirtual() ? &clock : nullptr;
}

// On a file system without user attributes the file keeps its real birth time.
void stampVirtualBirth(int fd, const Clock& clock) {
  const Date born = clock.now();
  ::fsetxattr(fd, kVirtualBirthAttribute, &born, sizeof born, 0);
}

std::optional<Date> virtualBirth(const std::string& path) {
  Date born = 0;
  // Only a value of exactly the size of a Date is accepted. A missing attribute or one too long
  // for the buffer makes getxattr return -1, and the caller then keeps the real birth time.
  if (::getxattr(path.c_str(), kVirtualBirthAttribute, &born, sizeof born) != static_cast<ssize_t>(sizeof born) ||
      !std::isfinite(born)) {
    return std::nullopt;
  }
  return born;
}

// A signal can interrupt open before it finishes, so EINTR repeats the call. Any other failure
// returns a negative descriptor with errno still set for the caller to read.
int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One write may take fewer bytes than asked, so the loop goes on from the first unwritten byte: if
// 4 of 10 are taken, the next call offers the 6 at data + 4. After an error the bytes already
// written stay in the file, and *written tells how many they are.
Status writeAll(int fd, const char* data, std::size_t size, std::size_t* written = nullptr) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      if (written) *written = done;
      return systemError(code);
    }
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = done;
  return Status();
}

// Adds a slash only where one is needed: "a" and "b" give "a/b", as do "a/" and "b", while an
// empty directory gives just "b".
std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// Recursive removal without following symbolic links.
Status removeRecursively(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself, so a link to a directory is unlinked below and its target stays
  // intact.
  if (::lstat(path.c_str(), &st) != 0) return systemError(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return systemError(errno);
    return Status();
  }
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return systemError(errno);
  // The names are collected and the stream closed before any recursion, so deep trees do not hold
  // one open descriptor per level and entries are not deleted while readdir is still reading.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  // Every entry is tried; the last failure is the one reported.
  Status status;
  for (const auto& n : names) {
    Status removed = removeRecursively(joinPath(path, n));
    if (!removed.ok()) status = std::move(removed);
  }
  // Trying rmdir on a directory that still has entries would replace the real cause with a "not
  // empty" error.
  if (!status.ok()) return status;
  if (::rmdir(path.c_str()) != 0) return systemError(errno);
  return Status();
}

// The result tells only whether this one directory could be opened; results of nested calls are
// dropped. With root "/d" and relative "sub", an entry "f" is found in "/d/sub" and reported as
// "sub/f".
bool walk(const std::string& root, const std::string& relative, int depth,
          const std::function<void(const std::string&)>& visitor) {
  std::string dirPath = relative.empty() ? root : joinPath(root, relative);
  DIR* dir = ::opendir(dirPath.c_str());
  if (!dir) return false;
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems do not fill in the entry type, so lstat decides there; it does not follow
    // links, which keeps a linked directory from being entered.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::lstat(joinPath(dirPath, e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(e->d_name, isDir);
  }
  ::closedir(dir);
  for (const auto& [name, isDir] : entries) {
    std::string rel = relative.empty() ? name : relative + "/" + name;
    visitor(rel);
    // A directory that cannot be opened is reported and skipped; a depth bound guards against
    // pathological trees.
    if (isDir && depth < 256) walk(root, rel, depth + 1, visitor);
  }
  return true;
}

}  // namespace

// ---- FileHandle ----

StatusOr<std::unique_ptr<FileHandle>> FileHandle::openForWriting(const std::string& path, Position position) {
  // Neither O_CREAT nor O_TRUNC is passed: a missing file is an error, and existing content stays
  // until it is overwritten or truncated.
  int fd = openRetrying(path.c_str(), O_WRONLY);
  if (fd < 0) return systemError(errno);
  std::unique_ptr<FileHandle> handle(new FileHandle(fd, path));
  if (position == Position::End) handle->seekToEnd();
  return handle;
}

FileHandle::FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

FileHandle::~FileHandle() { close(); }

Status FileHandle::write(std::string_view bytes, std::size_t* written) {
  // Held until all bytes are out, so buffers written by two threads through the same handle do not
  // interleave.
  MutexLock lock(&m_);
  if (fd_ < 0) {
    if (written) *written = 0;
    return systemError(EBADF);
  }
  return writeAll(fd_, bytes.data(), bytes.size(), written);
}

Status FileHandle::truncate(std::uint64_t size) {
  MutexLock lock(&m_);
  if (fd_ < 0) return systemError(EBADF);
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  // ftruncate does not move the offset. Without the seek, cutting a file from 100 to 40 bytes
  // while at offset 100 would make the next write leave a zero-filled gap from 40 to 100.
  if (rc != 0 || ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) return systemError(errno);
  return Status();
}

Status FileHandle::write(const Bytes& bytes) {
  return write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::uint64_t FileHandle::seekToEnd() {
  MutexLock lock(&m_);
  if (fd_ < 0) return 0;
  off_t off = ::lseek(fd_, 0, SEEK_END);
  // Zero is also the answer for a closed handle or a failed seek, so it does not prove that the
  // file is empty.
  return off < 0 ? 0 : static_cast<std::uint64_t>(off);
}

std::uint64_t FileHandle::offset() const {
  MutexLock lock(&m_);
  if (fd_ < 0) return 0;
  off_t off = ::lseek(fd_, 0, SEEK_CUR);
  return off < 0 ? 0 : static_cast<std::uint64_t>(off);
}

bool FileHandle::synchronize() {
  MutexLock lock(&m_);
  return fd_ >= 0 && ::fsync(fd_) == 0;
}

void FileHandle::close() {
  MutexLock lock(&m_);
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a repeated close, such as the destructor's after an explicit one, do nothing. The
    // system may already have given the old number to another file.
    fd_ = -1;
  }
}

bool FileHandle::isOpen() const {
  MutexLock lock(&m_);
  return fd_ >= 0;
}

// ---- FileSystem ----

std::string FileSystem::documentsDirectory() {
  const std::string& dir = Platform::instance().documentsDirectory();
  if (!isDirectory(dir)) createDirectory(dir, true);
  return dir;
}

bool FileSystem::exists(const std::string& path) {
  // stat follows links, so a link whose target is gone counts as missing.
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool FileSystem::isDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileSystem::isReadable(const std::string& path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

bool FileSystem::isWritable(const std::string& path) { return !path.empty() && ::access(path.c_str(), W_OK) == 0; }

Status FileSystem::createFile(const std::string& path, const Bytes& contents) {
  if (path.empty()) return systemError(ENOENT);
  // This follows links, so a link to a directory is refused as well; the rename below would have
  // replaced the link itself.
  if (isDirectory(path)) return systemError(EISDIR);
  // The contents go to a fresh file beside the target that then replaces it, so a reader never
  // sees a half-written file and the replaced file's own (possibly wider) mode is not inherited.
  std::string temp = path + ".tmp-XXXXXX";
  // mkostemp writes the chosen name over the X characters, so it needs a writable, null-terminated
  // buffer. That buffer then names the file for rename and unlink.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);  // always created 0600
  if (fd < 0) return systemError(errno);
  // The attribute belongs to the file, not to its name, so it survives the rename.
  if (const Clock* clock = virtualClock()) stampVirtualBirth(fd, *clock);
  Status status = writeAll(fd, reinterpret_cast<const char*>(contents.data()), contents.size());
  // close can report a write error that was delayed until now; an earlier error takes precedence
  // over it.
  if (::close(fd) != 0 && status.ok()) status = systemError(errno);
  // Both names are in the same directory, which lets rename swap the file in one step. If anything
  // failed, the target keeps its old content and the temporary file is removed.
  if (status.ok() && ::rename(name.data(), path.c_str()) != 0) status = systemError(errno);
  if (!status.ok()) ::unlink(name.data());
  return status;
}

Status FileSystem::createDirectory(const std::string& path, bool intermediates) {
  if (path.empty()) return systemError(ENOENT);
  if (::mkdir(path.c_str(), kDirectoryMode) == 0) return Status();
  int code = errno;
  // Trying mkdir first and looking at the error afterwards means that a directory made meanwhile
  // by another thread or process still counts as success.
  if (code == EEXIST) {
    if (isDirectory(path)) return Status();
    return systemError(ENOTDIR);
  }
  if (code == ENOENT && intermediates) {
    std::string parent = path;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    auto slash = parent.find_last_of('/');
    // For "/a/b/c/" the parent becomes "/a/b", and the recursion climbs until mkdir succeeds or
    // finds an existing directory. With no slash, or only the leading one, there is no parent left
    // to create.
    if (slash == std::string::npos || slash == 0) return systemError(code);
    parent.resize(slash);
    if (Status made = createDirectory(parent, true); !made.ok()) return made;
    if (::mkdir(path.c_str(), kDirectoryMode) == 0 || (errno == EEXIST && isDirectory(path))) return Status();
    code = errno;
  }
  return systemError(code);
}

StatusOr<Bytes> FileSystem::readFile(const std::string& path) {
  int fd = openRetrying(path.c_str(), O_RDONLY);
  if (fd < 0) return systemError(errno);
  struct stat st {};
  // Opening a directory for reading succeeds, so the type must be checked here. Asking the
  // descriptor rather than the path ensures that the item checked is the one read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return systemError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  Bytes out;
  // The size is only a hint for the allocation; reading goes on to the end of the file, even if it
  // has grown since.
  out.reserve(static_cast<std::size_t>(st.st_size));
  unsigned char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return systemError(code);
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return out;
}

Status FileSystem::removeItem(const std::string& path) {
  if (path.empty()) return systemError(ENOENT);
  return removeRecursively(path);
}

StatusOr<FileAttributes> FileSystem::attributes(const std::string& path) {
  if (path.empty()) return systemError(ENOENT);
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return systemError(errno);
  FileAttributes a;
  a.size = sx.stx_size;
  a.modificationDate = toDate(sx.stx_mtime);
  // The returned mask tells whether the file system supplied a birth time at all.
  a.creationDate = (sx.stx_mask & STATX_BTIME) ? toDate(sx.stx_btime) : a.modificationDate;
  if (virtualClock() && S_ISREG(sx.stx_mode)) {
    if (const auto born = virtualBirth(path)) a.creationDate = *born;
  }
  a.isDirectory = S_ISDIR(sx.stx_mode);
  a.isRegularFile = S_ISREG(sx.stx_mode);
  // Drops the file type bits: a mode of 0100600 becomes 0600.
  a.posixPermissions = sx.stx_mode & 07777;
  return a;
}

StatusOr<std::vector<std::string>> FileSystem::contentsOfDirectory(const std::string& path) {
  if (path.empty()) return systemError(ENOENT);
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return systemError(errno);
  std::vector<std::string> out;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.push_back(joinPath(path, e->d_name));
  }
  ::closedir(dir);
  return out;
}

bool FileSystem::enumerate(const std::string& directory, const std::function<void(const std::string&)>& visitor) {
  if (directory.empty()) return false;
  return walk(directory, "", 0, visitor);
}

}  // namespace kelto::platform
