#include "SensingTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "events/SdkEventRecorder.h"
#include "foundation/OperationDispatcher.h"
#include "platform/Platform.h"
#include "platform/SerialQueue.h"

namespace kelto::sensingtest {

std::vector<RecordedEvent> recordedEvents() {
  const std::string directory = platform::Platform::instance().documentsDirectory() + "/logs";
  // Directory iteration has no fixed order, so session_event_id travels beside each event as its
  // sort key.
  std::vector<std::pair<std::int64_t, RecordedEvent>> numbered;
  // With an error code passed in, a missing log directory gives an empty loop instead of an
  // exception, and so no events.
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      auto parsed = JsonValue::parse(line);
      if (!parsed.value) continue;
      const auto type = EventTypes::fromRawValue(static_cast<int>((*parsed.value)["event_type"].asInt()));
      if (!type) continue;
      numbered.push_back({(*parsed.value)["session_event_id"].asInt(), {*type, (*parsed.value)["details"]}});
    }
  }
  std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RecordedEvent> events;
  for (auto& n : numbered) events.push_back(std::move(n.second));
  return events;
}

std::vector<JsonValue> detailsOf(EventType type) {
  std::vector<JsonValue> out;
  for (const auto& e : recordedEvents()) {
    if (e.type == type) out.push_back(e.details);
  }
  return out;
}

std::vector<std::string> diagnosticsOf(EventType level, const std::string& source) {
  std::vector<std::string> out;
  for (const auto& details : detailsOf(level)) {
    if (details["source"].asString() != source) continue;
    std::string text = details["tag"].asString();
    if (details.contains("msg")) text += " : " + details["msg"].asString();
    out.push_back(text);
  }
  return out;
}

PlatformPosition position(double latitude, double longitude, Date timestamp, double horizontalAccuracy) {
  PlatformPosition p;
  p.coordinate = {latitude, longitude};
  p.timestamp = timestamp;
  p.horizontalAccuracy = horizontalAccuracy;
  p.verticalAccuracy = 10.0;
  p.altitude = 35.0;
  p.course = -1.0;
  p.speed = -1.0;
  return p;
}

void RecordingCallback::onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) {
  const auto* queue = platform::SerialQueue::current();
  {
    std::lock_guard<std::mutex> lock(m_);
    received_.push_back(args);
    if (queue == nullptr || queue->label() != DefaultOperationDispatcher::kSdkQueueLabel) allOnLibraryQueue_ = false;
  }
  if (journal_) journal_->note(name_);
  if (onCall) onCall(args);
}

SensingFixture::SensingFixture() {
  SdkEventRecorder::isTesting = true;
  SdkEventRecorder::instance();
  // A fatal assertion cannot be used in a constructor, hence EXPECT. Start-up work must finish
  // before the log is cleared, or its calls would turn up in a test's first takeCalls.
  EXPECT_TRUE(world.runUntilIdle());
  sim().clearCalls();
}

std::pair<int, std::shared_ptr<PlatformLocationManager>> SensingFixture::newPlatformManager() {
  // Indexes count from zero, so the count taken before creation is the new manager's index: with
  // three managers present, it is 3.
  const int index = static_cast<int>(sim().managerCount());
  return {index, sim().makeLocationManager()};
}

std::vector<std::string> SensingFixture::takeCalls(int index) {
  std::vector<std::string> out;
  for (const auto& call : sim().calls()) {
    if (call.manager == index || call.manager == platform::LocationPlatformCall::kPlatform) {
      out.push_back(call.text());
    }
  }
  // This empties the whole log, including calls of other managers that were not returned.
  sim().clearCalls();
  return out;
}

void SensingFixture::onLibraryQueue(const std::function<void()>& block) {
  DefaultOperationDispatcher::dispatch<void>(block);
}

void SensingFixture::setKeltoApp(bool value) { platform::Platform::instance().setInfoValue("isKeltoApp", value); }

}  // namespace kelto::sensingtest
