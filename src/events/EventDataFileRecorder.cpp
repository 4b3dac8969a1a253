#include "events/EventDataFileRecorder.h"

#include <utility>

#include "foundation/SdkAppContext.h"
#include "foundation/Tracer.h"
#include "platform/Clock.h"

namespace kelto {

EventDataFileRecorder::EventDataFileRecorder(std::shared_ptr<EventDataDirectory> eventDataDirectory,
                                             std::int64_t cutOffNumBytesPerFile)
    : eventDataDirectory_(std::move(eventDataDirectory)),
      cutOffNumCharactersPerFile_(cutOffNumBytesPerFile * Constants::NUM_BYTES_PER_UTF_8_CHARACTER) {}

void EventDataFileRecorder::chooseFile() {
  const Date now = platform::now();
  bool replace = false;
  if (!eventDataFile_) {
    replace = true;
  } else if (eventDataFile_->numCharactersWritten() > cutOffNumCharactersPerFile_) {
    replace = true;
  } else if (!eventDataFile_->hasHandle() && fileCreatedAt_ &&
             (now - *fileCreatedAt_ >= RETRY_CREATE_FILE_INTERVAL || now < *fileCreatedAt_)) {
    // The file could not be created; try again now and then rather than losing every record
    // until the next upload closes it.
    replace = true;
  }
  if (!replace) return;
  if (eventDataFile_) eventDataFile_->close();
  eventDataFile_ = eventDataDirectory_->createNewFile();
  fileCreatedAt_ = now;
}

void EventDataFileRecorder::write(EventType type, JsonValue details) {
  chooseFile();
  const Date eventTime = platform::now();
  const long secondsFromGMT = platform::secondsFromGMT(eventTime);

  JsonValue record = JsonValue::object();
  record.set("event_time", eventTime);
  record.set("event_type", EventTypes::rawValue(type));
  record.set("app_id", SdkAppContext::appId());
  record.set("user_id", SdkAppContext::userId());
  record.set("session_id", SdkAppContext::sessionId());
  record.set("session_event_id", SdkAppContext::getNextSessionEventId());
  record.set("version_id", SdkAppContext::sdkVersion);
  record.set("seconds_from_gmt", secondsFromGMT);
  record.set("details", details.isNull() ? JsonValue::object() : std::move(details));

  auto written = record.write(false);
  if (!written.text) {
    // This runs on the recorder's own queue, where recording an event about the failure would
    // only queue another record behind this one; a plain line is enough.
    traceError(std::string("EventDataFileRecorder.write : record of type ") + EventTypes::description(type) +
               " dropped, its details cannot be written as JSON: " + written.error);
    return;
  }
  eventDataFile_->writeLine(*written.text);
  if (type != EventType::Debug && type != EventType::Error && type != EventType::Warning) {
    trace(std::string(EventTypes::description(type)) + ": " + *written.text);
  }
}

void EventDataFileRecorder::flush() {
  if (!eventDataFile_) return;
  eventDataFile_->close();
  eventDataFile_.reset();
  fileCreatedAt_.reset();
}

std::vector<std::string> EventDataFileRecorder::getFilesReadyForUploading() const {
  std::vector<std::string> files = eventDataDirectory_->getFilesReadyForUploading();
  if (!eventDataFile_) return files;
  std::erase(files, eventDataFile_->filePath());
  return files;
}

}  // namespace kelto
