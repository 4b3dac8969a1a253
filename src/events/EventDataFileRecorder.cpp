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
  closeFile();
  eventDataFile_ = eventDataDirectory_->createNewFile();
  eventDataFile_->holdLines(std::move(heldLines_));
  heldLines_.clear();
  fileCreatedAt_ = now;
}

void EventDataFileRecorder::closeFile() {
  if (!eventDataFile_) return;
  eventDataFile_->close();
  heldLines_.append(eventDataFile_->takeHeldLines());
}

namespace {

std::optional<std::string> jsonText(const JsonValue& value) {
  auto written = value.write(false);
  return written.text;
}

}  // namespace

// The record as the JSON writer would lay out the object of its nine keys (sorted, compact),
// put together from the parts so that no tree of the whole record is built for each line.
std::optional<std::string> EventDataFileRecorder::recordLine(EventType type, const JsonValue& details,
                                                             std::string* error) {
  const Date eventTime = platform::now();
  const long secondsFromGMT = platform::secondsFromGMT(eventTime);
  const std::int32_t sessionEventId = SdkAppContext::getNextSessionEventId();

  if (!fixedFieldsTried_) {
    fixedFieldsTried_ = true;
    auto appId = jsonText(JsonValue(SdkAppContext::appId()));
    auto sessionId = jsonText(JsonValue(SdkAppContext::sessionId()));
    auto userId = jsonText(JsonValue(SdkAppContext::userId()));
    auto versionId = jsonText(JsonValue(SdkAppContext::sdkVersion));
    if (appId && sessionId && userId && versionId) {
      fixedFields_ = FixedFields{std::move(*appId), std::move(*sessionId), std::move(*userId), std::move(*versionId)};
    }
  }
  if (!fixedFields_) {
    // A field of the process that has no JSON form: the whole record is refused by the writer.
    JsonValue record = JsonValue::object();
    record.set("event_time", eventTime);
    record.set("event_type", EventTypes::rawValue(type));
    record.set("app_id", SdkAppContext::appId());
    record.set("user_id", SdkAppContext::userId());
    record.set("session_id", SdkAppContext::sessionId());
    record.set("session_event_id", sessionEventId);
    record.set("version_id", SdkAppContext::sdkVersion);
    record.set("seconds_from_gmt", secondsFromGMT);
    record.set("details", details.isNull() ? JsonValue::object() : details);
    auto written = record.write(false);
    if (!written.text) *error = written.error;
    return written.text;
  }

  // The line holds the details one level down and must read back with the library's own reader.
  auto detailsText =
      details.isNull() ? JsonValue::object().write(false) : details.write(false, JsonValue::kMaxDepth - 1);
  if (!detailsText.text) {
    *error = detailsText.error;
    return std::nullopt;
  }
  auto eventTimeText = JsonValue(eventTime).write(false);
  if (!eventTimeText.text) {
    *error = eventTimeText.error;
    return std::nullopt;
  }
  const FixedFields& fixed = *fixedFields_;
  std::string line;
  line.reserve(160 + fixed.appId.size() + fixed.userId.size() + fixed.sessionId.size() + detailsText.text->size());
  line.append("{\"app_id\":").append(fixed.appId);
  line.append(",\"details\":").append(*detailsText.text);
  line.append(",\"event_time\":").append(*eventTimeText.text);
  line.append(",\"event_type\":").append(std::to_string(EventTypes::rawValue(type)));
  line.append(",\"seconds_from_gmt\":").append(std::to_string(secondsFromGMT));
  line.append(",\"session_event_id\":").append(std::to_string(sessionEventId));
  line.append(",\"session_id\":").append(fixed.sessionId);
  line.append(",\"user_id\":").append(fixed.userId);
  line.append(",\"version_id\":").append(fixed.versionId);
  line.push_back('}');
  return line;
}

void EventDataFileRecorder::appendRecord(EventType type, JsonValue details) {
  chooseFile();
  std::string error;
  auto line = recordLine(type, details, &error);
  if (!line) {
    // This runs on the recorder's own queue, where recording an event about the failure would
    // only queue another record behind this one; a plain line is enough.
    traceError(std::string("EventDataFileRecorder.write : record of type ") + EventTypes::description(type) +
               " dropped, its details cannot be written as JSON: " + error);
    return;
  }
  eventDataFile_->appendLine(*line);
  if (type != EventType::Debug && type != EventType::Error && type != EventType::Warning) {
    std::string text(EventTypes::description(type));
    text.append(": ").append(*line);
    trace(text);
  }
}

void EventDataFileRecorder::write(EventType type, JsonValue details) {
  appendRecord(type, std::move(details));
  if (eventDataFile_) eventDataFile_->writePending();
}

void EventDataFileRecorder::writeBatch(std::vector<EventRecord>& records) {
  for (auto& record : records) appendRecord(record.type, std::move(record.details));
  if (eventDataFile_) eventDataFile_->writePending();
}

void EventDataFileRecorder::flush() {
  if (!eventDataFile_) return;
  closeFile();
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
