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
#include "platform/Status.h"

namespace kelto {

// Builds record lines and appends them to the directory's current event file, rolling over to a
// new file past the cut-off. Not thread-safe: it runs on its dispatcher's queue only.
class EventDataFileRecorder : public IEventDataRecorder {
 public:
  static constexpr std::int64_t CUT_OFF_NUM_BYTES_PER_FILE = 500 * Constants::KILO_BYTES;
  // A file that could not be created is tried again after this long, not at every record: each
  // failure itself records an error event, so retrying at once would feed on itself.
  static constexpr double kRetryCreateFileInterval = Constants::MINUTE;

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
  // Every record goes through the same per-line count and cut-off check as write(); the lines of
  // one file reach it with one write, and the file is written out before a roll-over.
  void writeBatch(std::vector<EventRecord>& records) override;

 private:
  void chooseFile();
  void closeFile();
  void appendRecord(EventType type, JsonValue details);
  // Hands the trace lines gathered so far to the line sink, all at once.
  void handOverTraces();
  // Builds the record's line in line; the writer's reason for details that have no JSON form.
  platform::Status recordLine(EventType type, const JsonValue& details, std::string& line);

  std::shared_ptr<EventDataDirectory> eventDataDirectory_;
  std::int64_t cutOffNumCharactersPerFile_;
  std::unique_ptr<EventDataFile> eventDataFile_;
  std::optional<Date> fileCreatedAt_;
  // The fields that are the same in every record of the process, already in their JSON form;
  // worked out at the first record. Empty when one of them has no JSON form.
  struct FixedFields {
    std::string appId;
    std::string sessionId;
    std::string userId;
    std::string versionId;
  };
  std::optional<FixedFields> fixedFields_;
  bool fixedFieldsTried_ = false;
  // Lines of a closed file that are still waiting for room on the disk; the next file takes them.
  std::string heldLines_;
  // The line being built, kept with its storage from one record to the next.
  std::string line_;
  // The trace lines of the records appended since the last hand-over, in order.
  std::vector<std::string> traces_;
};

}  // namespace kelto
