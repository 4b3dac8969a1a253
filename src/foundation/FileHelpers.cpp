#include "foundation/FileHelpers.h"

#include <filesystem>

#include "foundation/Tracer.h"

namespace kelto {
namespace {

std::string singleQuoted(const std::string& text) { return "'" + text + "'"; }

// Trailing slashes are trimmed so that exactly one separates the parts: "/a//" and "b" give
// "/a/b". The trimming stops at one character, which keeps the root, so "/" and "b" give "/b". An
// empty directory leaves the relative path as it is.
std::string joinPath(const std::string& directory, const std::string& relative) {
  std::string dir = directory;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) return relative;
  if (dir == "/") return dir + relative;
  return dir + "/" + relative;
}

// A file URL keeps unreserved characters and "/" as they are and percent-encodes every other byte.
std::string fileUrl(const std::string& absolutePath, bool isDirectory) {
  static const char* hex = "0123456789ABCDEF";
  std::string url = "file://";
  // Bytes are taken unsigned because c >> 4 indexes the hex table; a negative char would index
  // outside it. A space (0x20) becomes "%20", and a two-byte UTF-8 character becomes two escapes.
  for (unsigned char c : absolutePath) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 0x0F];
    }
  }
  if (isDirectory && url.back() != '/') url += '/';
  return url;
}

}  // namespace

std::vector<std::string> FileHelpers::getObjectsInDirectory(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  // The normalising works on the text alone, so "/a/../b" becomes "/b" without looking at links on
  // disk. The error code is tested only afterwards, before the result is used.
  const std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) return {};
  const auto entries = platform::FileSystem::contentsOfDirectory(absolute);
  if (!entries) return {};
  std::vector<std::string> urls;
  urls.reserve(entries->size());
  for (const std::string& entry : *entries) {
    urls.push_back(fileUrl(entry, platform::FileSystem::isDirectory(entry)));
  }
  return urls;
}

bool FileHelpers::createFile(const std::string& path) { return platform::FileSystem::createFile(path).ok(); }

std::unique_ptr<platform::FileHandle> FileHelpers::createAndOpenFile(const std::string& path) {
  // Creation comes first and replaces an existing file, so its former content is gone even if a
  // later step fails.
  if (!createFile(path)) {
    Tracer::logError("createAndOpenFile", "file could not be created", path);
    return nullptr;
  }
  if (!platform::FileSystem::isWritable(path)) {
    Tracer::logError("createAndOpenFile", "file not writable", path);
    return nullptr;
  }
  auto opened = platform::FileHandle::openForWriting(path, platform::FileHandle::Position::Start);
  return opened.ok() ? std::move(*opened) : nullptr;
}

void FileHelpers::enumerateFilesInDirectory(const std::string& path,
                                            const std::function<void(const std::string&)>& evaluator) {
  if (!evaluator) {
    traceError("FileHelpers.enumerateFilesInDirectory : no evaluator given");
    return;
  }
  // The lambda refers to path and evaluator rather than copying them, so it may be called only
  // while this call is running.
  platform::FileSystem::enumerate(path, [&](const std::string& relative) { evaluator(joinPath(path, relative)); });
}

// The list holds directories as well as files, since the enumeration passes on every entry.
std::vector<std::string> FileHelpers::getFilesInDirectory(const std::string& path) {
  std::vector<std::string> files;
  enumerateFilesInDirectory(path, [&files](const std::string& file) { files.push_back(file); });
  return files;
}

std::optional<platform::Bytes> FileHelpers::readFile(const std::string& path, std::string_view loggingSource) {
  // The two checks before the read give each cause its own error line. The read's result is still
  // tested, as the file can change or vanish in between.
  if (!platform::FileSystem::exists(path)) {
    Tracer::logError(loggingSource, "readFile", "Could not open file: " + singleQuoted(path));
    return std::nullopt;
  }
  if (!platform::FileSystem::isReadable(path)) {
    Tracer::logError(loggingSource, "readFile", "File not readable at path: " + singleQuoted(path));
    return std::nullopt;
  }
  auto bytes = platform::FileSystem::readFile(path);
  if (!bytes) {
    Tracer::logError(loggingSource, "readFile", "Could not open with NSData: " + singleQuoted(path));
    return std::nullopt;
  }
  return std::move(bytes).toOptional();
}

bool FileHelpers::removeFile(const std::string& path, std::string_view loggingSource) {
  if (const platform::Status removed = platform::FileSystem::removeItem(path); !removed.ok()) {
    Tracer::logError(
        loggingSource, "removeFile",
        "Could not remove file: " + singleQuoted(path) + " because of error: " + singleQuoted(removed.message()));
    return false;
  }
  return true;
}

std::optional<platform::FileAttributes> FileHelpers::attributesOfFile(const std::string& path,
                                                                      std::string_view loggingSource) {
  auto attributes = platform::FileSystem::attributes(path);
  if (!attributes) {
    Tracer::logError(loggingSource, "attributesOfFile",
                     "Could not read the attributes of file: " + singleQuoted(path) +
                         " because of error: " + singleQuoted(attributes.status().message()));
    return std::nullopt;
  }
  return std::move(attributes).toOptional();
}

// The whole path is searched: "x.tar.gz" gives "gz", ".txt" gives "txt", and "a.b/c" gives "b/c".
// Callers with dotted directory names must allow for the last case.
std::string PathHelper::getFileExtension(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == path.size()) return {};
  return std::string(path.substr(dot + 1));
}

}  // namespace kelto
