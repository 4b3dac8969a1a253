#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/HttpDataDirectorySender.h"
#include "foundation/Locker.h"
#include "kelto/Date.h"
#include "api/KeltoPersonalizedPlacesRepository.h"

namespace kelto {

// Uploads the visit files of the personal-place directory as one merged request and hands the
// identification service's reply to the store of home and work. Files older than the cut-off are
// deleted first; the others are kept, so each upload sends the whole retention period again.
class PersonalizedHttpDataDirectorySender : public HttpDataDirectorySender,
                                            public std::enable_shared_from_this<PersonalizedHttpDataDirectorySender> {
 public:
  static constexpr const char* LOG_SOURCE = "PersonalizedHttpDataDirectorySender";
  static constexpr const char* MERGED_FILE_PREFIX = "merged_personalized_file_";
  static constexpr const char* MERGED_FILE_EXTENSION = ".log";

  // Make it with std::make_shared: the sender keeps itself alive until onComplete.
  PersonalizedHttpDataDirectorySender(std::string tempSubDirectory, Date cutoffDateToDeleteFiles,
                                      std::shared_ptr<KeltoPersonalizedPlacesRepository> personalizedPlacesRepository);

  const std::string& tempSubDirectory() const { return tempSubDirectory_; }
  Date cutoffDateToDeleteFiles() const { return cutoffDateToDeleteFiles_; }

  // The merged file's path, fixed at its first read.
  std::string tempFilePath();
  void setTempFilePath(std::string path);

  void send(std::shared_ptr<DataFileSender> fileSender, std::vector<std::string> files, OnComplete onComplete) override;

 private:
  void removeStaleMergedFiles() EXCLUSIVE_LOCKS_REQUIRED(lock_);
  void deleteOldFiles(const std::vector<std::string>& files) EXCLUSIVE_LOCKS_REQUIRED(lock_);
  bool mergeFiles(const std::vector<std::string>& files) EXCLUSIVE_LOCKS_REQUIRED(lock_);
  void sendInternal(const std::shared_ptr<DataFileSender>& fileSender, OnComplete onComplete);

  const std::string tempSubDirectory_;
  const Date cutoffDateToDeleteFiles_;
  const std::shared_ptr<KeltoPersonalizedPlacesRepository> personalizedPlacesRepository_;
  Locker lock_;
  std::optional<std::string> tempFilePath_ GUARDED_BY(lock_);
};

}  // namespace kelto
