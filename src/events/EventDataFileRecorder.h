#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/EventDataDirectory.h"
#include "events/EventDataFile.h"
#include "events/IEventDataRecorder.h"
#include "foundation/Constants.h"
#include "kelto/Date.h"

namespace kelto {

// Builds record lines and appends them to the directory's current event file, rolling over to a
// new file past the cut-off. Not thread-safe: it runs on its dispatcher's queue only.
class EventDataFileRecorder : public IEventDataRecorder {
 public:
  static constexpr std::int64_t CUT_OFF_NUM_BYTES_PER_FILE = 500 * Constants::KILO_BYTES;
  // A file that could not be created is tried again after this long, not at every record: each
  // failure itself records an error event, so retrying at once would feed on itself.
  static constexpr double RETRY_CREATE_FILE_INTERVAL = Constants::MINUTE;

  explicit EventDataFileRecorder(std::shared_ptr<EventDataDirectory> eventDataDirectory,
                                 std::int64_t cutOffNumBytesPerFile = CUT_OFF_NUM_BYTES_PER_FILE);

  const EventDataFile* eventDataFile() const { return eventDataFile_.get(); }
  const EventDataDirectory& eventDataDirectory() const { return *eventDataDirectory_; }
  std::int64_t cutOffNumCharactersPerFile() const { return cutOffNumCharactersPerFile_; }

  void flush() override;
  // The directory's event files except the current one.
  std::vector<std::string> getFilesReadyForUploading() const;
  void write(EventType type) { write(type, JsonValue::object()); }
  void write(EventType type, JsonValue details) override;

 private:
  void chooseFile();

  std::shared_ptr<EventDataDirectory> eventDataDirectory_;
  std::int64_t cutOffNumCharactersPerFile_;
  std::unique_ptr<EventDataFile> eventDataFile_;
  std::optional<Date> fileCreatedAt_;
};

}  // namespace kelto
