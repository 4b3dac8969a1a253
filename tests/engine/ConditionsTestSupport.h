/*
 * Runs the condition tests in a simulated world and collects what the engine gives back. A test
 * built on EngineFixture sends work to the library's serial queue with onQueue, then feeds in
 * readings; these helpers let the world go idle before they return, so results can be checked on
 * the next line. Fires, answers and trace lines arrive through callbacks that append under a mutex
 * and are read as copies, while recorded events are read back from log files. The collectors hand
 * out closures that point back at them, so a collector has to outlive the last call of its
 * closures.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "recipe/ITriggerInternal.h"
#include "engine/ITriggerRunner.h"
#include "engine/TriggerRunnerFireArgs.h"
#include "events/EventType.h"
#include "events/SdkEventRecorder.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/Tracer.h"
#include "kelto/JsonValue.h"
#include "kelto/LocationPlatform.h"
#include "kelto/PlatformConfig.h"
#include "platform/Geodesy.h"
#include "platform/Platform.h"
#include "platform/SerialQueue.h"
#include "kelto/testing/SimWorld.h"
#include "runtime/SdkComponents.h"
#include "runtime/SdkRunnerContext.h"
#include "sensing/LocationManager.h"
#include "runtime/ProcessGraph.h"

namespace kelto::conditionstest {

// Compares labels, so a queue counts by its name rather than its identity; a thread on no serial
// queue gives false.
inline bool onLibraryQueue() {
  const auto* queue = platform::SerialQueue::current();
  return queue != nullptr && queue->label() == DefaultOperationDispatcher::kSdkQueueLabel;
}

// Every event recorded by the main recorder so far, in recording order, read back from its files.
struct RecordedEvent {
  EventType type;
  JsonValue details;
};
// Keeps the log lines that parse to a known event type and sorts them by session_event_id, because
// directory iteration has no defined order. Each call reads the files afresh, so a test can
// compare counts taken before and after a step.
inline std::vector<RecordedEvent> recordedEvents() {
  const std::string directory = platform::Platform::instance().documentsDirectory() + "/logs";
  std::vector<std::pair<std::int64_t, RecordedEvent>> numbered;
  std::error_code ec;
  // With the error code passed in, a directory that does not exist yet gives an empty walk instead
  // of an exception.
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
  // Stable, so events with equal ids stay in the order they were read.
  std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RecordedEvent> events;
  for (auto& n : numbered) events.push_back(std::move(n.second));
  return events;
}
inline std::vector<JsonValue> detailsOf(EventType type) {
  std::vector<JsonValue> out;
  for (const auto& e : recordedEvents()) {
    if (e.type == type) out.push_back(e.details);
  }
  return out;
}

// What Tracer was asked to record, Debug lines included, as "level source.tag" or
// "level source.tag : msg".
class TraceCapture {
 public:
  // The writer captures this, which is why the class cannot be copied and why the destructor puts
  // an empty writer in its place.
  TraceCapture() {
    Tracer::setEventWriterForTesting([this](TraceLevel level, const JsonValue& details) {
      std::string text = level == TraceLevel::Debug ? "debug " : level == TraceLevel::Warning ? "warning " : "error ";
      text += details["source"].asString() + "." + details["tag"].asString();
      if (details["msg"].isString()) text += " : " + details["msg"].asString();
      std::lock_guard<std::mutex> lock(m_);
      lines_.push_back(std::move(text));
    });
  }
  ~TraceCapture() { Tracer::setEventWriterForTesting({}); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
  }
  // The lines of one source, in order.
  std::vector<std::string> linesOf(const std::string& source) const {
    std::vector<std::string> out;
    // Works on the copy from lines(); locking m_ here as well would lock a non-recursive mutex
    // twice.
    for (const auto& line : lines()) {
      const auto space = line.find(' ');
      // Matches the source with its trailing dot, right after the space that ends the level. In
      // "debug UsersLocation.x" the comparison starts at index 6, and the source "Users" fails
      // because "UsersL" differs from "Users.".
      if (line.compare(space + 1, source.size() + 1, source + ".") == 0) out.push_back(line);
    }
    return out;
  }
  // The lines that contain the fragment, in order.
  std::vector<std::string> containing(const std::string& fragment) const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      if (line.find(fragment) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_);
    lines_.clear();
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

// Every fire a runner handed to its callback.
class FireLog {
 public:
  ITriggerRunner::FireCallback callback() {
    return [this](const std::shared_ptr<TriggerRunnerFireArgs>& args) {
      std::lock_guard<std::mutex> lock(m_);
      // One call off the queue keeps the flag false for good; a log with no fires reports true.
      if (!onLibraryQueue()) allOnLibraryQueue_ = false;
      fires_.push_back(args);
    };
  }
  std::vector<std::shared_ptr<TriggerRunnerFireArgs>> fires() const {
    std::lock_guard<std::mutex> lock(m_);
    return fires_;
  }
  std::vector<bool> satisfied() const {
    std::vector<bool> out;
    for (const auto& f : fires()) out.push_back(f->triggersSatisfied());
    return out;
  }
  bool allOnLibraryQueue() const {
    std::lock_guard<std::mutex> lock(m_);
    return allOnLibraryQueue_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::shared_ptr<TriggerRunnerFireArgs>> fires_;
  bool allOnLibraryQueue_ = true;
};

// Every answer a condition gave, in order.
class Answers {
 public:
  // The name tells overlapping evaluations apart: closure("first") called with true adds
  // "first:true".
  std::function<void(bool)> closure(std::string name = "a") {
    return [this, name](bool answer) {
      std::lock_guard<std::mutex> lock(m_);
      if (!onLibraryQueue()) allOnLibraryQueue_ = false;
      answers_.push_back(name + (answer ? ":true" : ":false"));
    };
  }
  std::vector<std::string> taken() const {
    std::lock_guard<std::mutex> lock(m_);
    return answers_;
  }
  bool allOnLibraryQueue() const {
    std::lock_guard<std::mutex> lock(m_);
    return allOnLibraryQueue_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> answers_;
  bool allOnLibraryQueue_ = true;
};

// A home, work or geofence trigger whose places the test sets.
class FakePlacesTrigger final : public IWellKnownPlacesTriggerInternal {
 public:
  std::shared_ptr<ITriggerRunner> createTriggerRunner() const override { return nullptr; }
  JsonValue details() const override { return JsonValue::object({{"triggerType", "Fake"}, {"radius", "2000.0"}}); }
  TransitionType transitionType() const override { return TransitionType::Exit; }
  TriggerType type() const override { return TriggerType::CustomGeofence; }
  std::vector<std::shared_ptr<Place>> getPlaces() const override {
    // The copy shares the Place objects, so a test can compare pointers, and the lock lets it
    // change the places under a started runner.
    std::lock_guard<std::mutex> lock(m_);
    return places_;
  }
  void setPlaces(std::vector<std::shared_ptr<Place>> places) {
    std::lock_guard<std::mutex> lock(m_);
    places_ = std::move(places);
  }

 private:
  mutable std::mutex m_;
  std::vector<std::shared_ptr<Place>> places_;
};

// The largest latitude north of the centre that still lies within `radius` metres of it by the
// library's own distance, and the next double beyond it, which does not.
inline std::pair<double, double> boundaryLatitudes(double latitude, double longitude, double radius) {
  double inside = latitude;
  // One degree of latitude is about 111 km, so the radius must stay below that for this end to
  // start outside.
  double outside = latitude + 1.0;
  // Bisection keeps one end within the radius and the other beyond it until they are neighbouring
  // doubles. From 48.85 with radius 2080 the first middle is 49.35, some 55 km away, so outside
  // drops to 49.35.
  while (std::nextafter(inside, outside) != outside) {
    const double middle = inside + (outside - inside) / 2;
    // A middle that rounds onto either end would not narrow the interval, and the loop would not
    // finish.
    if (middle == inside || middle == outside) break;
    if (platform::surfaceDistance(latitude, longitude, middle, longitude) <= radius) {
      inside = middle;
    } else {
      outside = middle;
    }
  }
  return {inside, outside};
}

inline PlatformPosition position(double latitude, double longitude, Date timestamp, double accuracy = 5.0) {
  PlatformPosition p;
  p.coordinate = {latitude, longitude};
  p.timestamp = timestamp;
  p.horizontalAccuracy = accuracy;
  p.verticalAccuracy = 10.0;
  p.altitude = 35.0;
  p.course = -1.0;
  p.speed = -1.0;
  return p;
}

// The simulated world with the process's own components, event recording on and upload alarms
// off, and one runner context over them.
class EngineFixture : public ::testing::Test {
 protected:
  // Testing mode is switched on before the shared components are fetched, and the closing settle()
  // lets their start-up work finish before a test begins.
  explicit EngineFixture(platform::SimWorld::Options options = {}) : world(std::move(options)) {
    SdkEventRecorder::isTesting = true;
    components = SdkComponents::shared();
    context = std::make_shared<SdkRunnerContext>("recipe", ProcessGraph::shared());
    settle();
  }

  // ASSERT_TRUE needs a function returning void, so the constructor calls it through here. A
  // failure marks the test failed but returns only from settle(), not from its caller.
  void settle() { ASSERT_TRUE(world.runUntilIdle()); }
  // Runs the block on the library's serial queue, waits for it, then lets everything settle.
  void onQueue(const std::function<void()>& block) {
    // The block has run by the time this returns, so it may capture the caller's locals by
    // reference.
    DefaultOperationDispatcher::dispatch<void>(block);
    settle();
  }
  // Casts to the concrete class so that tests can read its request and listener counts; the result
  // is null if the component is of another type.
  std::shared_ptr<LocationManager> locationManager() const {
    return std::dynamic_pointer_cast<LocationManager>(components->locationManager());
  }
  // Stamps the reading with the simulated clock, so its age is zero when it is injected.
  void injectReading(double latitude, double longitude) {
    world.location().injectLocations({position(latitude, longitude, world.now())});
    settle();
  }
  void injectSignificantChange(double latitude, double longitude) {
    world.location().injectSignificantChanges({position(latitude, longitude, world.now())});
    settle();
  }

  // Declared first, so it is built before the components and destroyed after them and after the
  // members of derived fixtures.
  platform::SimWorld world;
  std::shared_ptr<SdkComponents> components;
  std::shared_ptr<SdkRunnerContext> context;
};

}  // namespace kelto::conditionstest
