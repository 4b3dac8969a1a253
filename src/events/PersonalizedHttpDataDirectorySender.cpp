#include "events/PersonalizedHttpDataDirectorySender.h"

#include "events/EventDataFile.h"

#include <cmath>
#include <filesystem>
#include <utility>

#include "events/EventDataFile.h"
#include "foundation/FileHelpers.h"
#include "foundation/Tracer.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/Random.h"

namespace kelto {

PersonalizedHttpDataDirectorySender::PersonalizedHttpDataDirectorySender(
    std::string tempSubDirectory, Date cutoffDateToDeleteFiles,
    std::shared_ptr<KeltoPersonalizedPlacesRepository> personalizedPlacesRepository)
    : tempSubDirectory_(std::move(tempSubDirectory)),
      cutoffDateToDeleteFiles_(cutoffDateToDeleteFiles),
      personalizedPlacesRepository_(std::move(personalizedPlacesRepository)) {}

std::string PersonalizedHttpDataDirectorySender::tempFilePath() {
  return lock_.sync([this]() EXCLUSIVE_LOCKS_REQUIRED(lock_) {
    if (!tempFilePath_) {
      const std::string name = std::string(MERGED_FILE_PREFIX) + platform::uuidString() + MERGED_FILE_EXTENSION;
      tempFilePath_ =
          (std::filesystem::path(platform::Platform::instance().documentsDirectory()) / tempSubDirectory_ / name)
              .string();
    }
    return *tempFilePath_;
  });
}

void PersonalizedHttpDataDirectorySender::setTempFilePath(std::string path) {
  lock_.sync([&]() EXCLUSIVE_LOCKS_REQUIRED(lock_) { tempFilePath_ = std::move(path); });
}

void PersonalizedHttpDataDirectorySender::send(std::shared_ptr<DataFileSender> fileSender,
                                               std::vector<std::string> files, OnComplete onComplete) {
  auto self = shared_from_this();
  lock_.sync([&]() EXCLUSIVE_LOCKS_REQUIRED(lock_) {
    removeStaleMergedFiles();
    deleteOldFiles(files);
    std::vector<std::string> remaining;
    for (const auto& file : files) {
      if (platform::FileSystem::exists(file)) remaining.push_back(file);
    }
    if (!mergeFiles(remaining)) {
      if (onComplete) onComplete(false);
      return;
    }
    sendInternal(fileSender, std::move(onComplete));
  });
}

void PersonalizedHttpDataDirectorySender::removeStaleMergedFiles() {
  // A merged file outlives its upload only when the process died in between; nothing will ever
  // send or remove it, and it holds visit history.
  const std::string own = tempFilePath();
  const std::string directory = std::filesystem::path(own).parent_path().string();
  auto entries = platform::FileSystem::contentsOfDirectory(directory);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const std::string name = std::filesystem::path(entry).filename().string();
    const std::string prefix = MERGED_FILE_PREFIX;
    const std::string extension = MERGED_FILE_EXTENSION;
    if (name.size() > prefix.size() + extension.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - extension.size(), extension.size(), extension) == 0 && entry != own &&
        !platform::FileSystem::isDirectory(entry)) {
      FileHelpers::removeFile(entry, LOG_SOURCE);
    }
  }
}

void PersonalizedHttpDataDirectorySender::deleteOldFiles(const std::vector<std::string>& files) {
  for (const auto& file : files) {
    auto attributes = FileHelpers::attributesOfFile(file, "KeltoEventDataRecorder");
    if (!attributes) continue;
    // The platform gives the birth time where the file system keeps one, else the modification
    // time, so an old file always has an age to be judged by.
    const Date created = attributes->creationDate;
    if (!std::isfinite(created)) {
      Tracer::logError(LOG_SOURCE, "create date isn't a date");
      continue;
    }
    if (created < cutoffDateToDeleteFiles_) FileHelpers::removeFile(file, LOG_SOURCE);
  }
}

bool PersonalizedHttpDataDirectorySender::mergeFiles(const std::vector<std::string>& files) {
  const std::string path = tempFilePath();
  auto handle = FileHelpers::createAndOpenFile(path);
  if (!handle) return false;
  auto abandon = [&] {
    handle->close();
    FileHelpers::removeFile(path, LOG_SOURCE);
    return false;
  };
  for (const auto& file : files) {
    auto bytes = FileHelpers::readFile(file, LOG_SOURCE);
    if (!bytes) return abandon();
    // A file cut short by a kill may end in an unfinished line; sent, it would be a torn record,
    // or glued to the first record of the next file.
    EventDataFile::repairTornTail(file, *bytes);
    if (const platform::Status written = handle->write(*bytes); !written.ok()) {
      // Sending a partial merge would be reported as a successful upload of every visit.
      Tracer::logError(LOG_SOURCE, "mergeFiles",
                       "Could not write to file: '" + path + "' because of error: '" + written.message() + "'");
      return abandon();
    }
  }
  handle->close();
  return true;
}

void PersonalizedHttpDataDirectorySender::sendInternal(const std::shared_ptr<DataFileSender>& fileSender,
                                                       OnComplete onComplete) {
  auto self = shared_from_this();
  const std::string path = tempFilePath();
  auto completion = std::make_shared<OnComplete>(std::move(onComplete));
  fileSender->sendFile(
      path,
      [self, path, completion](const platform::HttpData& body) {
        FileHelpers::removeFile(path, LOG_SOURCE);
        if (*completion) (*completion)(true);
        if (self->personalizedPlacesRepository_) self->personalizedPlacesRepository_->updatePersonalizedPlaces(body);
      },
      [path, completion] {
        FileHelpers::removeFile(path, LOG_SOURCE);
        if (*completion) (*completion)(false);
      });
}

}  // namespace kelto
