#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "events/EventType.h"
#include "kelto/Date.h"
#include "kelto/JsonValue.h"
#include "kelto/KeltoSdk.h"
#include "kelto/LocationPlatform.h"
#include "kelto/PlatformConfig.h"
#include "kelto/testing/SimWorld.h"
#include "support/LoopbackServer.h"

// The shared fixture of the end-to-end scenarios: a simulated world on virtual time, the library
// driven only through KeltoSdk, the remote services played by one loopback server, and what the
// library recorded read back from its event files. Each test runs in its own process.
namespace kelto::scenario {

// One record of the main event files.
struct Record {
  EventType type;
  JsonValue details;
  std::int64_t sessionEventId = 0;
};

// What the library did, in the order it did it, from one journal fed on the caller's thread:
// every event handed to the recorder (Tracer's diagnostics included, Debug ones too, which the
// files leave out outside the maker's own application) and every debug notification shown.
struct TimelineEntry {
  enum class Kind { Event, Diagnostic, Notification };
  Kind kind;
  EventType type = EventType::Debug;
  JsonValue details;
  // Event: the type's name ("TriggerFired"); Diagnostic: "source.tag"; Notification: the body.
  std::string text;
  // A diagnostic's message ("" without one).
  std::string message;
};

// Notes each delegate call with the thread it came on.
class RecordingDelegate final : public RecipeFiredDelegate {
 public:
  struct Call {
    std::shared_ptr<RecipeFiredArgs> args;
    bool onMainQueue = false;
    Date virtualTime = 0;
  };

  void recipeFired(const std::shared_ptr<RecipeFiredArgs>& args) override;
  std::vector<Call> calls() const;
  std::size_t count() const;
  // Runs inside each call, after it is noted (on the thread of the call).
  std::function<void(const std::shared_ptr<RecipeFiredArgs>&)> onCall;

 private:
  mutable std::mutex m_;
  std::vector<Call> calls_;
};

struct ScenarioOptions {
  // 2026-03-02 08:00:00 UTC, a Monday.
  Date start = 1772438400.0;
  // The zone the library's local hours follow ("UTC" unless a case needs another).
  std::string timeZone = "UTC";
  // A data directory to reuse: a relaunch over the same installation. Empty: a fresh one.
  std::string dataDirectory;
  // Upload alarms stay off unless asked for: an upload deletes the files the test reads back.
  bool uploads = false;
  // Debug notifications are on unless switched off.
  bool debugNotifications = true;
  // Last changes to the platform configuration.
  std::function<void(PlatformConfig&)> configure;
};

class ScenarioFixture : public ::testing::Test {
 protected:
  ScenarioFixture();
  explicit ScenarioFixture(ScenarioOptions options);
  ~ScenarioFixture() override;

  platform::SimWorld& world() { return *world_; }
  platform::SimulatedLocationPlatform& sim() { return world_->location(); }
  testing::LoopbackServer& services() { return *services_; }
  Date now() const { return world_->now(); }

  // Runs until nothing is left to do, failing the test when that never happens.
  void settle();
  void advance(double seconds);
  void advanceTo(Date date);

  // Sensor input, then settled. Readings go to whatever manager is updating locations.
  void arrive(double latitude, double longitude, double accuracy = 20.0);
  void depart(double latitude, double longitude, Date arrivalDate, double accuracy = 20.0);
  void reading(double latitude, double longitude, double accuracy = 5.0);
  void readings(const std::vector<PlatformCoordinate>& coordinates, double accuracy = 5.0);

  // The records of the main event files ("logs"), in the order they were recorded.
  std::vector<Record> records() const;
  std::vector<JsonValue> detailsOf(EventType type) const;
  std::size_t countOf(EventType type) const;

  // The journal since the fixture was built (or last cleared).
  std::vector<TimelineEntry> timeline() const;
  void clearTimeline();
  // The journal as texts: "event:TriggerFired", "line:RecipeRunner.start", "notify:<body>".
  std::vector<std::string> timelineTexts() const;
  // True when the texts appear in that order (others may lie between them). On failure the
  // whole journal is added to the test's output.
  ::testing::AssertionResult inOrder(const std::vector<std::string>& texts) const;
  std::size_t countText(const std::string& text) const;
  // The notification bodies shown, in order.
  std::vector<std::string> notifications() const;

  // The platform's manager calls since the last take, as texts ("0 setDesiredAccuracy -1").
  std::vector<std::string> takeCalls();
  // Whether the location manager's platform object (manager 0) is updating locations.
  bool positioningOn();
  bool visitMonitoringOn();

  // A new recording delegate.
  std::shared_ptr<RecordingDelegate> delegate() { return std::make_shared<RecordingDelegate>(); }

  // Relaunch support: the environment a child test reads its data directory and clock from.
  static constexpr const char* kDataDirectoryVariable = "KELTO_SCENARIO_DATA";
  static constexpr const char* kStartVariable = "KELTO_SCENARIO_START";
  // The options of a child test: the parent's data directory and virtual time, when given.
  static ScenarioOptions childOptions(ScenarioOptions base = {});

 private:
  std::unique_ptr<testing::LoopbackServer> services_;
  std::unique_ptr<platform::SimWorld> world_;
  mutable std::mutex journalMutex_;
  std::vector<TimelineEntry> journal_;
};

// A point due north of the centre whose distance from it, by the library's own measure, is the
// first at or beyond the metres (the one just south of it, nextafter, lies nearer than that).
PlatformCoordinate firstPointAtLeast(double latitude, double longitude, double metres);
// The library's distance between two coordinates.
double distanceBetween(PlatformCoordinate a, PlatformCoordinate b);

}  // namespace kelto::scenario
