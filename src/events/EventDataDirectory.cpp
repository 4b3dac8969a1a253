/*
 * Works out the directory's full path at construction, then joins new file names onto it and
 * filters a walk of it down to event files.
 */
#include "events/EventDataDirectory.h"

#include <filesystem>

#include "foundation/FileHelpers.h"
#include "foundation/Tracer.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace kelto {

EventDataDirectory::EventDataDirectory(std::string eventDir) : eventDir_(std::move(eventDir)) {
  logFilePath_ = (std::filesystem::path(platform::Platform::instance().documentsDirectory()) / eventDir_).string();
  // Built while the process-wide recorders are set up, so a failure must not record an event.
  if (!platform::FileSystem::createDirectory(logFilePath_, true)) trace("EventDataDirectory.ensureDirectory");
}

std::unique_ptr<EventDataFile> EventDataDirectory::createNewFile() const {
  // The file calls this lambda only inside its constructor and does not keep it, so the file may
  // outlive this directory object.
  return std::make_unique<EventDataFile>([this](const std::string& name) { return getLogFilePath(name); });
}

std::vector<std::string> EventDataDirectory::getFilesReadyForUploading() const {
  std::vector<std::string> files;
  FileHelpers::enumerateFilesInDirectory(logFilePath_, [&files](const std::string& path) {
    // A file still being written is listed too; EventDataFileRecorder takes its current one out of
    // its own result.
    if (EventDataFile::isEventDataFile(path)) files.push_back(path);
  });
  return files;
}

std::string EventDataDirectory::getLogFilePath(const std::string& fileName) const {
  return (std::filesystem::path(logFilePath_) / fileName).string();
}

}  // namespace kelto
