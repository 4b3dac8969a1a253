/*
 * Builds a simulated world on virtual time for a scenario test, feeds it visits and location
 * readings, and gathers what the library did in two ways. An in-memory journal takes events,
 * diagnostics and notifications as they happen, through an observer and a presenter that append
 * under one mutex. The event files are instead parsed from disk again on each query. The
 * constructor's order matters: time zone and loopback server first, then the observer, then the
 * world. Visit and reading helpers settle the world before they return, so a test can check
 * results on the next line.
 */
#include "ScenarioFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "events/SdkEventRecorder.h"
#include "kelto/Location.h"
#include "platform/MainQueue.h"
#include "platform/Platform.h"
#include "runtime/KeltoSdkAccess.h"
#include "support/ChildProcess.h"

namespace kelto::scenario {

namespace {

PlatformPosition positionAt(PlatformCoordinate coordinate, Date timestamp, double accuracy) {
  PlatformPosition p;
  p.coordinate = coordinate;
  p.timestamp = timestamp;
  p.horizontalAccuracy = accuracy;
  p.verticalAccuracy = 10.0;
  p.altitude = 35.0;
  return p;
}

// Needs both keys in the details, which the observer checks before calling: source "Probe" and tag
// "first" give "Probe.first".
std::string diagnosticText(const JsonValue& details) {
  return details["source"].asString() + "." + details["tag"].asString();
}

}  // namespace

void RecordingDelegate::recipeFired(const std::shared_ptr<RecipeFiredArgs>& args) {
  Call call;
  call.args = args;
  call.onMainQueue = platform::Platform::instance().mainQueue().isCurrent();
  call.virtualTime = platform::now();
  {
    std::lock_guard<std::mutex> lock(m_);
    calls_.push_back(std::move(call));
  }
  // Runs after the lock is released, so a handler may call count() or calls() without deadlocking
  // on the mutex, and it finds its own call already noted.
  if (onCall) onCall(args);
}

std::vector<RecordingDelegate::Call> RecordingDelegate::calls() const {
  std::lock_guard<std::mutex> lock(m_);
  return calls_;
}

std::size_t RecordingDelegate::count() const {
  std::lock_guard<std::mutex> lock(m_);
  return calls_.size();
}

ScenarioFixture::ScenarioFixture() : ScenarioFixture(ScenarioOptions{}) {}

ScenarioFixture::ScenarioFixture(ScenarioOptions options) {
  // The zone is process-wide state and is set before the world exists, so local hours worked out
  // during startup already follow it.
  setenv("TZ", options.timeZone.c_str(), 1);
  tzset();
  SdkEventRecorder::isTesting = !options.uploads;
  services_ = std::make_unique<testing::LoopbackServer>();

  platform::SimWorld::Options worldOptions;
  worldOptions.start = options.start;
  worldOptions.dataDirectory = options.dataDirectory;
  const std::string base = services_->baseUrl();
  const bool debugNotifications = options.debugNotifications;
  // Copied out of the options and captured by value, because the parameter is gone once the
  // constructor returns and the callback must not depend on it.
  auto configure = options.configure;
  worldOptions.configure = [this, base, debugNotifications, configure](PlatformConfig& config) {
    config.infoDictionary.set("isKeltoApp", JsonValue(false));
    config.infoDictionary.set("brisko:sendDebugNotifications", JsonValue(debugNotifications));
    config.eventServiceBaseUrl = base;
    config.personalizedPlacesIdentifyBaseUrl = base;
    config.poiDetectorBaseUrl = base;
    config.personalizedPlacesDetectorBaseUrl = base;
    config.activityConditionBaseUrl = base;
    config.notificationPresenter = [this](const std::string& body) {
      TimelineEntry entry{TimelineEntry::Kind::Notification, EventType::Debug, JsonValue(), body, ""};
      std::lock_guard<std::mutex> lock(journalMutex_);
      journal_.push_back(std::move(entry));
    };
    // Comes last so that a test's own changes win over the defaults set above.
    if (configure) configure(config);
  };
  // Installed before the world and the component graph, so events recorded while they start reach
  // the journal too.
  SdkEventRecorder::setWriteObserverForTesting([this](EventType type, const JsonValue& details) {
    TimelineEntry entry;
    entry.type = type;
    entry.details = details;
    // A Debug, Warning or Error without both keys is journalled as a plain event under its type's
    // name.
    const bool diagnostic = (type == EventType::Debug || type == EventType::Warning || type == EventType::Error) &&
                            details.contains("source") && details.contains("tag");
    if (diagnostic) {
      entry.kind = TimelineEntry::Kind::Diagnostic;
      entry.text = diagnosticText(details);
      if (details.contains("msg")) {
        // A message that is not a string is kept as its JSON text, or as "" if it cannot be
        // written.
        entry.message =
            details["msg"].isString() ? details["msg"].asString() : details["msg"].write(false).text.value_or("");
      }
    } else {
      entry.kind = TimelineEntry::Kind::Event;
      entry.text = description(type);
    }
    std::lock_guard<std::mutex> lock(journalMutex_);
    journal_.push_back(std::move(entry));
  });
  world_ = std::make_unique<platform::SimWorld>(std::move(worldOptions));
  // The component graph and the recorders exist before the test's first step, as they would
  // after any earlier use of the library.
  (void)KeltoSdkAccess::components();
  settle();
  // Makes the first takeCalls() start after startup. The journal is not cleared here, so startup
  // entries stay in timeline().
  sim().clearCalls();
}

ScenarioFixture::~ScenarioFixture() {
  // Leftover work runs while the observer is still installed. The observer captures this fixture
  // and is held outside it, so it must be removed before the members go.
  if (world_) world_->runUntilIdle();
  SdkEventRecorder::setWriteObserverForTesting(nullptr);
}

// A failed assertion returns from this helper alone, so the calling method carries on with its
// next statement.
void ScenarioFixture::settle() { ASSERT_TRUE(world_->runUntilIdle()) << "the simulated world never settled"; }

void ScenarioFixture::advance(double seconds) { world_->advance(seconds); }

void ScenarioFixture::advanceTo(Date date) { world_->advanceTo(date); }

void ScenarioFixture::arrive(double latitude, double longitude, double accuracy) {
  sim().injectVisit({latitude, longitude}, accuracy, now());
  settle();
}

// The caller supplies the arrival time; the departure is stamped with the current virtual time.
void ScenarioFixture::depart(double latitude, double longitude, Date arrivalDate, double accuracy) {
  sim().injectVisit({latitude, longitude}, accuracy, arrivalDate, now());
  settle();
}

void ScenarioFixture::reading(double latitude, double longitude, double accuracy) {
  readings({{latitude, longitude}}, accuracy);
}

void ScenarioFixture::readings(const std::vector<PlatformCoordinate>& coordinates, double accuracy) {
  std::vector<PlatformPosition> batch;
  // The whole batch carries one timestamp and is delivered in one call, with a single settle after
  // it, unlike repeated calls to reading().
  for (const auto& c : coordinates) batch.push_back(positionAt(c, now(), accuracy));
  sim().injectLocations(std::move(batch));
  settle();
}

// Walks the log directory and turns each line into a record. A missing directory gives an empty
// result, and lines that do not parse or have an unknown event type are skipped without failing
// the test.
std::vector<Record> ScenarioFixture::records() const {
  const std::string directory = platform::Platform::instance().documentsDirectory() + "/logs";
  std::vector<Record> out;
  std::error_code ec;
  if (!std::filesystem::exists(directory, ec)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      auto parsed = JsonValue::parse(line);
      if (!parsed.value) continue;
      const auto type = EventTypes::fromRawValue(static_cast<int>((*parsed.value)["event_type"].asInt()));
      if (!type) continue;
      out.push_back({*type, (*parsed.value)["details"], (*parsed.value)["session_event_id"].asInt()});
    }
  }
  // Directory iteration has no specified order, so the session event id restores the recording
  // order across files. Records with equal ids stay in the order they were read.
  std::stable_sort(out.begin(), out.end(),
                   [](const Record& a, const Record& b) { return a.sessionEventId < b.sessionEventId; });
  return out;
}

// Reads the files afresh on each call, so a result taken earlier does not grow when more events
// are recorded.
std::vector<JsonValue> ScenarioFixture::detailsOf(EventType type) const {
  std::vector<JsonValue> out;
  for (const auto& r : records()) {
    if (r.type == type) out.push_back(r.details);
  }
  return out;
}

std::size_t ScenarioFixture::countOf(EventType type) const { return detailsOf(type).size(); }

std::vector<TimelineEntry> ScenarioFixture::timeline() const {
  std::lock_guard<std::mutex> lock(journalMutex_);
  return journal_;
}

void ScenarioFixture::clearTimeline() {
  std::lock_guard<std::mutex> lock(journalMutex_);
  journal_.clear();
}

std::vector<std::string> ScenarioFixture::timelineTexts() const {
  std::vector<std::string> out;
  // The prefix keeps kinds apart when their texts are equal. A diagnostic's message is left out,
  // so tests that need it read timeline().
  for (const auto& e : timeline()) {
    switch (e.kind) {
      case TimelineEntry::Kind::Event: out.push_back("event:" + e.text); break;
      case TimelineEntry::Kind::Diagnostic: out.push_back("line:" + e.text); break;
      case TimelineEntry::Kind::Notification: out.push_back("notify:" + e.text); break;
    }
  }
  return out;
}

::testing::AssertionResult ScenarioFixture::inOrder(const std::vector<std::string>& texts) const {
  const std::vector<std::string> all = timelineTexts();
  std::size_t at = 0;
  for (const auto& wanted : texts) {
    auto it = std::find(all.begin() + static_cast<std::ptrdiff_t>(at), all.end(), wanted);
    if (it == all.end()) {
      std::ostringstream out;
      out << "\"" << wanted << "\" not found in order; the journal:\n";
      for (const auto& t : all) out << "  " << t << "\n";
      return ::testing::AssertionFailure() << out.str();
    }
    // Moves past the match so that one entry cannot serve two wanted texts: with the journal a, b,
    // a, the list a, a matches entries 0 and 2, while b, b fails.
    at = static_cast<std::size_t>(it - all.begin()) + 1;
  }
  return ::testing::AssertionSuccess();
}

std::size_t ScenarioFixture::countText(const std::string& text) const {
  const std::vector<std::string> all = timelineTexts();
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
}

std::vector<std::string> ScenarioFixture::notifications() const {
  std::vector<std::string> out;
  for (const auto& e : timeline()) {
    if (e.kind == TimelineEntry::Kind::Notification) out.push_back(e.text);
  }
  return out;
}

std::vector<std::string> ScenarioFixture::takeCalls() {
  std::vector<std::string> out = sim().callTexts();
  sim().clearCalls();
  return out;
}

bool ScenarioFixture::positioningOn() { return sim().managerState(0).updatingLocation; }

bool ScenarioFixture::visitMonitoringOn() { return sim().managerState(1).monitoringVisits; }

// A variable that is set replaces the value in base, and one that is not leaves it alone. The time
// zone is not passed this way, so a child that needs another zone must put it in base.
ScenarioOptions ScenarioFixture::childOptions(ScenarioOptions base) {
  if (auto dir = testsupport::ChildProcess::environmentValue(kDataDirectoryVariable)) base.dataDirectory = *dir;
  if (auto start = testsupport::ChildProcess::environmentValue(kStartVariable)) base.start = std::stod(*start);
  return base;
}

double distanceBetween(PlatformCoordinate a, PlatformCoordinate b) {
  return Location(a.latitude, a.longitude).distanceFromLocation(Location(b.latitude, b.longitude));
}

PlatformCoordinate firstPointAtLeast(double latitude, double longitude, double metres) {
  const PlatformCoordinate centre{latitude, longitude};
  // Bracket, then bisect on the latitude down to neighbouring doubles.
  double low = latitude;
  // Takes about 111 km to a degree and doubles the result to start beyond the target: 1000 m gives
  // an offset of about 0.018 degrees, roughly 2 km. If that still falls short, each pass of the
  // loop below doubles the offset.
  double high = latitude + metres / 111000.0 * 2.0 + 1e-6;
  while (distanceBetween(centre, {high, longitude}) < metres) high += (high - latitude);
  // For a positive distance, low stays nearer than the metres and high stays at or beyond them.
  // The search ends when no double lies between the two.
  for (int i = 0; i < 200 && std::nextafter(low, high) < high; ++i) {
    const double mid = low + (high - low) / 2.0;
    // Rounding can put the midpoint on one of the ends, where another pass would make no progress.
    if (mid <= low || mid >= high) break;
    if (distanceBetween(centre, {mid, longitude}) < metres) {
      low = mid;
    } else {
      high = mid;
    }
  }
  // Of the two ends, high is the one known to reach the distance.
  return {high, longitude};
}

}  // namespace kelto::scenario
