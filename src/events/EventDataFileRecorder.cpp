#include "events/EventDataFileRecorder.h"

#include <utility>

#include "platform/JsonAccess.h"
#include "platform/JsonText.h"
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
             (now - *fileCreatedAt_ >= kRetryCreateFileInterval || now < *fileCreatedAt_)) {
    // The file could not be created; try again now and then rather than losing every record
    // until the next upload closes it.
    replace = true;
  }
  if (!replace) return;
  // Lines about the files come after the trace lines of the records before them.
  handOverTraces();
  closeFile();
  eventDataFile_ = eventDataDirectory_->createNewFile();
  eventDataFile_->holdLines(std::move(heldLines_));
  heldLines_.clear();
  fileCreatedAt_ = now;
}

void EventDataFileRecorder::closeFile() {
  if (!eventDataFile_) return;
  eventDataFile_->close();
  std::string held = eventDataFile_->takeHeldLines();
  if (heldLines_.empty()) {
    // Even when nothing waits, the storage the file gathered its lines in goes on to the next
    // file, unless a burst made it larger than what may ever wait.
    heldLines_.swap(held);
    if (heldLines_.empty() && heldLines_.capacity() > EventDataFile::kMaxHeldBytes) heldLines_ = std::string();
  } else {
    heldLines_.append(held);
  }
}

namespace {

std::optional<std::string> jsonText(const JsonValue& value) {
  auto written = value.write(false);
  return written.text;
}

}  // namespace

namespace {

// The JSON library frees an object by first moving each member onto a stack it allocates for the
// purpose; an object of plain values only is emptied in place instead, which frees the same
// memory without that.
void releasePlainObject(JsonValue& details) {
  nlohmann::json& raw = JsonAccess::raw(details);
  if (!raw.is_object()) return;
  auto& members = raw.get_ref<nlohmann::json::object_t&>();
  for (const auto& member : members) {
    if (member.second.is_structured()) return;
  }
  members.clear();
}

}  // namespace

// The record as the JSON writer would lay out the object of its nine keys (sorted, compact),
// put together from the parts straight into the line, so that no tree of the whole record and no
// text of its own is built for each line.
platform::Status EventDataFileRecorder::recordLine(EventType type, const JsonValue& details, std::string& line) {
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
  line.clear();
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
    if (!written.text) return platform::Status::error(written.error);
    line = std::move(*written.text);
    return platform::Status();
  }

  const FixedFields& fixed = *fixedFields_;
  line.append("{\"app_id\":").append(fixed.appId);
  line.append(",\"details\":");
  // The line holds the details one level down and must read back with the library's own reader.
  if (details.isNull()) {
    line.append("{}");
  } else if (!appendCompactJson(details, line, JsonValue::kMaxDepth - 1)) {
    return platform::Status::error(details.write(false, JsonValue::kMaxDepth - 1).error);
  }
  line.append(",\"event_time\":");
  if (!appendCompactJson(JsonValue(eventTime), line)) {
    return platform::Status::error(JsonValue(eventTime).write(false).error);
  }
  line.append(",\"event_type\":");
  appendJsonInteger(EventTypes::rawValue(type), line);
  line.append(",\"seconds_from_gmt\":");
  appendJsonInteger(secondsFromGMT, line);
  line.append(",\"session_event_id\":");
  appendJsonInteger(sessionEventId, line);
  line.append(",\"session_id\":").append(fixed.sessionId);
  line.append(",\"user_id\":").append(fixed.userId);
  line.append(",\"version_id\":").append(fixed.versionId);
  line.push_back('}');
  return platform::Status();
}

void EventDataFileRecorder::appendRecord(EventType type, JsonValue details) {
  chooseFile();
  if (const platform::Status built = recordLine(type, details, line_); !built.ok()) {
    // This runs on the recorder's own queue, where recording an event about the failure would
    // only queue another record behind this one; a plain line is enough.
    handOverTraces();
    traceError(std::string("EventDataFileRecorder.write : record of type ") + EventTypes::description(type) +
               " dropped, its details cannot be written as JSON: " + built.message());
    return;
  }
  eventDataFile_->appendLine(line_);
  if (type != EventType::Debug && type != EventType::Error && type != EventType::Warning) {
    const std::string_view description = EventTypes::description(type);
    std::string& text = traces_.emplace_back();
    text.reserve(description.size() + 2 + line_.size());
    text.append(description).append(": ").append(line_);
  }
  releasePlainObject(details);
}

void EventDataFileRecorder::handOverTraces() {
  if (traces_.empty()) return;
  traceAll(traces_);
  traces_.clear();
}

void EventDataFileRecorder::write(EventType type, JsonValue details) {
  appendRecord(type, std::move(details));
  handOverTraces();
  if (eventDataFile_) eventDataFile_->writePending();
}

void EventDataFileRecorder::writeBatch(std::vector<EventRecord>& records) {
  for (auto& record : records) appendRecord(record.type, std::move(record.details));
  handOverTraces();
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
