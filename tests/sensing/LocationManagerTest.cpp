#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "SensingTestSupport.h"
#include "foundation/Extensions.h"
#include "sensing/LocationManager.h"
#include "sensing/LocationReading.h"
#include "sensing/SensingText.h"
#include "support/GraphParts.h"

using namespace kelto;
using namespace kelto::sensingtest;

namespace {

class LocationManagerTest : public SensingFixture {
 protected:
  LocationManagerTest() {
    auto [index, platformManager] = newPlatformManager();
    index_ = index;
    manager_ = std::make_shared<LocationManager>(platformManager, kelto::testing::processEvents(),
                                                 kelto::testing::processHome());
  }

  // The accuracy records and the manager's own diagnostics, in order.
  std::vector<JsonValue> accuracyEvents() { return detailsOf(EventType::LocationAccuracyChange); }

  int index_ = 0;
  std::shared_ptr<LocationManager> manager_;
};

std::vector<std::string> startCalls(int i, const std::string& accuracy, int status = 3) {
  const std::string m = std::to_string(i) + " ";
  return {m + "setDesiredAccuracy " + accuracy, m + "setDelegate set",
          m + "setPausesLocationUpdatesAutomatically false", "platform authorizationStatus " + std::to_string(status),
          m + "startUpdatingLocation"};
}

// Updates stop before the delegate is cleared.
std::vector<std::string> stopCalls(int i) {
  const std::string m = std::to_string(i) + " ";
  return {m + "stopUpdatingLocation", m + "setDelegate nil"};
}

TEST_F(LocationManagerTest, ConstructionTouchesNothing) {
  EXPECT_FALSE(manager_->isRunning());
  EXPECT_TRUE(takeCalls(index_).empty());
  // The 0 is the number of requests, and "nil" stands where the accuracy will be once there is a
  // request.
  EXPECT_EQ(manager_->description(), "LocationManager 0 - Acc: nil m");
  settle();
  EXPECT_TRUE(accuracyEvents().empty());
}

// Each step's exact record and exact platform calls, in order.
TEST_F(LocationManagerTest, AccuracySequence) {
  setKeltoApp(true);  // lets the "no change" diagnostic reach the events
  auto a = std::make_shared<RecordingCallback>("a");
  auto b = std::make_shared<RecordingCallback>("b");

  enum class Id { None, Renewed, Kept };
  struct Step {
    const char* what;
    std::function<void()> action;
    std::optional<JsonValue> record;  // without "correlationId"
    Id id;
    std::vector<std::string> calls;
    bool running;
    bool noChange = false;
  };
  const int i = index_;
  const std::vector<Step> steps = {
      {"3000", [&] { manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(3000.0, a)); },
       JsonValue::object({{"new", 3000.0}}), Id::Renewed, startCalls(i, "3000"), true},
      {"-1", [&] { manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(-1.0, b)); },
       JsonValue::object({{"new", -1.0}, {"old", 3000.0}}), Id::Renewed, startCalls(i, "-1"), true},
      {"3000 again",
       [&] { manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(3000.0, a)); },
       std::nullopt,
       Id::None,
       {},
       true,
       true},
      {"remove -1", [&] { manager_->removeLocationUpdatesFor(b); }, JsonValue::object({{"new", 3000.0}, {"old", -1.0}}),
       Id::Renewed, startCalls(i, "3000"), true},
      {"remove last", [&] { manager_->removeLocationUpdatesFor(a); },
       JsonValue::object({{"stop", "true"}, {"explit", "false"}}), Id::Kept, stopCalls(i), false},
      {"remove with none", [&] { manager_->removeLocationUpdatesFor(a); },
       JsonValue::object({{"stop", "true"}, {"explit", "false"}}), Id::Kept, stopCalls(i), false},
      {"stop", [&] { manager_->stop(); }, JsonValue::object({{"stop", "true"}, {"explit", "true"}}), Id::None,
       stopCalls(i), false},
      {"stop twice", [&] { manager_->stop(); }, JsonValue::object({{"stop", "true"}, {"explit", "true"}}), Id::None,
       stopCalls(i), false},
  };

  std::size_t seen = 0;
  std::size_t noChangeSeen = 0;
  std::string lastId;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.action();
    settle();
    EXPECT_EQ(takeCalls(i), step.calls);
    EXPECT_EQ(manager_->isRunning(), step.running);

    const auto records = accuracyEvents();
    ASSERT_EQ(records.size(), seen + (step.record ? 1 : 0));
    if (step.record) {
      JsonValue got = records.back();
      const std::string id = got["correlationId"].asString();
      got.erase("correlationId");
      EXPECT_EQ(got, *step.record);
      switch (step.id) {
        case Id::Renewed:
          EXPECT_NE(id, lastId);
          EXPECT_EQ(id, manager_->correlationId());
          EXPECT_EQ(id.size(), 36u);
          lastId = id;
          break;
        case Id::Kept: EXPECT_EQ(id, lastId); break;
        case Id::None: EXPECT_FALSE(records.back().contains("correlationId")); break;
      }
      seen = records.size();
    }
    const auto diagnostics = diagnosticsOf(EventType::Debug, "LocationManager");
    const std::size_t noChange =
        static_cast<std::size_t>(std::count(diagnostics.begin(), diagnostics.end(), "request : no change"));
    EXPECT_EQ(noChange, noChangeSeen + (step.noChange ? 1 : 0));
    noChangeSeen = noChange;
  }
  EXPECT_EQ(manager_->requestCount(), 0u);
}

TEST_F(LocationManagerTest, DescriptionNamesRequestsAndAccuracy) {
  manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(-1.0, std::make_shared<RecordingCallback>()));
  manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(100.0, std::make_shared<RecordingCallback>()));
  // With requests for -1 and 100 the description shows -1.0, the smaller number, although 100 was
  // asked for later.
  EXPECT_EQ(manager_->description(), "LocationManager 2 - Acc: -1.0 m");
}

// Requesters in request order, then listeners in listening order; one args object for all; a
// client that is both hears the reading twice, first as requester.
TEST_F(LocationManagerTest, DeliveryOrder) {
  // The callbacks share one journal, since their separate received() lists could not show the
  // order between them.
  Journal journal;
  auto a = std::make_shared<RecordingCallback>("a", &journal);
  auto b = std::make_shared<RecordingCallback>("b", &journal);
  auto listener = std::make_shared<RecordingCallback>("listener", &journal);
  manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(3000.0, b));
  manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(-1.0, a));
  manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(3000.0, b));  // b moves to the end
  manager_->sendLocationUpdatesTo(listener);
  manager_->sendLocationUpdatesTo(a);
  manager_->sendLocationUpdatesTo(listener);  // listed once only
  sim().injectLocations({position(48.0, 2.0, world.now())}, index_);
  settle();

  // Asking again put b behind a among the requesters. The listeners follow as listener and a, so a
  // appears at both ends.
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"a", "b", "listener", "a"}));
  ASSERT_EQ(a->received().size(), 2u);
  EXPECT_EQ(a->received()[0], a->received()[1]);
  EXPECT_EQ(b->received()[0], a->received()[0]);
  EXPECT_EQ(listener->received()[0], a->received()[0]);
  EXPECT_EQ(a->received()[0]->reading(), manager_->lastLocation());
  EXPECT_TRUE(a->allOnLibraryQueue() && b->allOnLibraryQueue() && listener->allOnLibraryQueue());
}

// Requests are read when the block starts, listeners once the last requester has returned.
TEST_F(LocationManagerTest, DeliverySnapshots) {
  Journal journal;
  auto a = std::make_shared<RecordingCallback>("a", &journal);
  auto b = std::make_shared<RecordingCallback>("b", &journal);
  auto late = std::make_shared<RecordingCallback>("late", &journal);
  auto dropped = std::make_shared<RecordingCallback>("dropped", &journal);
  auto added = std::make_shared<RecordingCallback>("added", &journal);
  manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(-1.0, a));
  manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(-1.0, b));
  manager_->sendLocationUpdatesTo(dropped);
  // The callback runs again for the second reading. Without this flag it would repeat its changes
  // then and disturb the order checked at the end.
  bool once = false;
  // These changes call back into the manager in the middle of a delivery, so the manager must
  // accept such calls from a client's callback.
  a->onCall = [&](const auto&) {
    if (once) return;
    once = true;
    manager_->removeLocationUpdatesFor(b);  // b was listed when the block started: still called
    manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(-1.0, late));  // from the next reading
    manager_->stopSendingLocationUpdatesTo(dropped);  // listeners are read after a: not called
    manager_->sendLocationUpdatesTo(added);           // ...and this one is
  };
  sim().injectLocations({position(48.0, 2.0, world.now())}, index_);
  settle();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"a", "b", "added"}));

  sim().injectLocations({position(48.1, 2.0, world.now())}, index_);
  settle();
  // The journal keeps the first three entries. The second reading finds a and late as requesters,
  // because b is gone, and added as the only listener.
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"a", "b", "added", "a", "late", "added"}));
}

// A client removed after a reading was handed over but before its block runs gets none of it.
TEST_F(LocationManagerTest, RemovedBeforeTheBlockRunsHearsNothing) {
  auto a = std::make_shared<RecordingCallback>("a");
  manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(-1.0, a));
  auto reading = std::make_shared<LocationReading>(1.0, 2.0, world.now(), 5.0, 10.0, 0.0, -1.0, -1.0, false);
  // Both calls sit in one block on the library's queue. The delivery block queued by the first
  // cannot start until this one returns, so the removal is certain to come first.
  onLibraryQueue([&] {
    manager_->onLocationChanged(std::make_shared<LocationChangedArgs>(reading));
    manager_->removeLocationUpdatesFor(a);
  });
  settle();
  EXPECT_TRUE(a->received().empty());
  // The last location is stored even though nobody was left to hear the reading.
  EXPECT_EQ(manager_->lastLocation(), reading);
  EXPECT_TRUE(detailsOf(EventType::Location).empty());  // handed over without a record
}

// A reading handed over already wrapped reaches every client as that very object: the hop onto
// the library's queue builds nothing more for it.
TEST_F(LocationManagerTest, AWrappedReadingReachesEveryClientAsItIs) {
  auto requester = std::make_shared<RecordingCallback>("requester");
  auto listener = std::make_shared<RecordingCallback>("listener");
  manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(-1.0, requester));
  manager_->sendLocationUpdatesTo(listener);
  auto reading = std::make_shared<LocationReading>(1.0, 2.0, world.now(), 5.0, 10.0, 0.0, -1.0, -1.0, false);
  const auto args = std::make_shared<LocationChangedArgs>(reading);
  manager_->onLocationChanged(args);
  settle();
  ASSERT_EQ(requester->received().size(), 1u);
  ASSERT_EQ(listener->received().size(), 1u);
  EXPECT_EQ(requester->received()[0], args);
  EXPECT_EQ(listener->received()[0], args);
  EXPECT_EQ(manager_->lastLocation(), reading);
  EXPECT_TRUE(requester->allOnLibraryQueue() && listener->allOnLibraryQueue());
}

// However a request goes, its callback hears nothing more as a requester, while the others keep
// their order; readings handed over without positioning reach who is listed at that moment.
TEST_F(LocationManagerTest, DroppedRequestsReachNobody) {
  struct Case {
    const char* what;
    std::function<void(LocationManager&, const std::shared_ptr<ILocationCallback>& a,
                       const std::shared_ptr<ILocationCallback>& b)>
        change;
    std::vector<std::string> heard;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](auto&, auto&, auto&) {}, {"a", "b", "listener"}},
      {"one removed", [](auto& m, auto& a, auto&) { m.removeLocationUpdatesFor(a); }, {"b", "listener"}},
      {"both removed",
       [](auto& m, auto& a, auto& b) {
         m.removeLocationUpdatesFor(a);
         m.removeLocationUpdatesFor(b);
       },
       {"listener"}},
      {"stopped", [](auto& m, auto&, auto&) { m.stop(); }, {"listener"}},
      {"asked again",
       [](auto& m, auto& a, auto&) { m.requestLocationUpdatesWith(std::make_shared<LocationRequest>(-1.0, a)); },
       {"b", "a", "listener"}},
      {"stopped, then one asked again",
       [](auto& m, auto&, auto& b) {
         m.stop();
         m.requestLocationUpdatesWith(std::make_shared<LocationRequest>(-1.0, b));
       },
       {"b", "listener"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto manager = std::make_shared<LocationManager>(newPlatformManager().second, kelto::testing::processEvents(),
                                                     kelto::testing::processHome());
    Journal journal;
    auto a = std::make_shared<RecordingCallback>("a", &journal);
    auto b = std::make_shared<RecordingCallback>("b", &journal);
    manager->requestLocationUpdatesWith(std::make_shared<LocationRequest>(3000.0, a));
    manager->requestLocationUpdatesWith(std::make_shared<LocationRequest>(100.0, b));
    manager->sendLocationUpdatesTo(std::make_shared<RecordingCallback>("listener", &journal));
    c.change(*manager, a, b);
    manager->onLocationChanged(std::make_shared<LocationChangedArgs>(
        std::make_shared<LocationReading>(1.0, 2.0, world.now(), 5.0, 10.0, 0.0, -1.0, -1.0, false)));
    settle();
    EXPECT_EQ(journal.entries(), c.heard);
  }
}

// Three readings of one batch: three records in batch order, each measured from the one before and
// stamped with its time shifted by the time zone's offset, and three deliveries in the same order.
TEST_F(LocationManagerTest, BatchRecordsEveryReadingInOrder) {
  // POSIX writes zones east of Greenwich with a minus sign, so this one is 5:30 ahead of UTC.
  setenv("TZ", "IST-5:30", 1);  // no daylight saving: a fixed +19800 s
  auto a = std::make_shared<RecordingCallback>("a");
  manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(-1.0, a));
  const Date t = 1433152800.0;  // 2015-06-01 10:00:00 UTC
  const std::vector<PlatformPosition> batch = {position(48.8566134, 2.3522219, t, 5.0),
                                               position(48.8576134, 2.3522219, t + 1.5, 12.5),
                                               position(48.8586134, 2.3532219, t + 3.0, 65.0)};
  sim().injectLocations(batch, index_);
  settle();

  const auto records = detailsOf(EventType::Location);
  ASSERT_EQ(records.size(), 3u);
  // The offset is subtracted: 10:00:00 minus 19800 s gives 04:30:00, still labelled +0000.
  // Fractions are dropped, so t + 1.5 becomes 04:30:01.
  const std::vector<std::string> stamps = {"2015-06-01 04:30:00 +0000", "2015-06-01 04:30:01 +0000",
                                           "2015-06-01 04:30:03 +0000"};
  const std::vector<std::string> latitudes = {"48.857", "48.858", "48.859"};
  const std::vector<std::string> accuracies = {"5.0", "12.5", "65.0"};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const JsonValue& r = records[k];
    EXPECT_EQ(r["latitude"].asString(), latitudes[k]);  // no home stored: rounded
    EXPECT_EQ(r["longitude"].asString(), k == 2 ? "2.353" : "2.352");
    EXPECT_EQ(r["acc"].asString(), accuracies[k]);
    EXPECT_EQ(r["vacc"].asString(), "10.0");
    EXPECT_EQ(r["altitude"].asString(), "35.0");
    EXPECT_EQ(r["speed"].asString(), "-1.0");
    EXPECT_EQ(r["location_timestamp"].asString(), stamps[k]);
    EXPECT_EQ(r["significant"].asString(), "false");
    // The field named interval carries the number given to LocationRequest: -1.0 here, and 3000.0
    // after the later request.
    EXPECT_EQ(r["interval"].asString(), "-1.0");
    EXPECT_EQ(r["correlation_id"].asString(), manager_->correlationId());
    if (k == 0) {
      EXPECT_FALSE(r.contains("dist"));  // the first reading of the process
    } else {
      // The distance comes from the full coordinates of the previous position, not from the
      // rounded ones written to its record.
      const Location previous(batch[k - 1].coordinate.latitude, batch[k - 1].coordinate.longitude);
      EXPECT_EQ(r["dist"].asString(), decimalText(Location(batch[k]).distanceFromLocation(previous)));
    }
    // Ten fields are checked above, and dist makes eleven. Comparing the size catches any field
    // that was added unnoticed.
    EXPECT_EQ(r.size(), k == 0 ? 10u : 11u);
  }
  const auto received = a->received();
  ASSERT_EQ(received.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    // Clients get the original time. The shift by the zone's offset applies to the record alone.
    EXPECT_EQ(received[k]->reading()->eventDate(), batch[k].timestamp);
    EXPECT_FALSE(received[k]->reading()->significantChange());
  }

  // The last reading survives a stop: the first of the next run is measured from it.
  manager_->stop();
  manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(3000.0, a));
  sim().injectLocations({position(48.8596134, 2.3532219, t + 60.0)}, index_);
  settle();
  const auto after = detailsOf(EventType::Location);
  // Three records from the batch plus the new one, as the events are not cleared in between.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3]["interval"].asString(), "3000.0");
  EXPECT_EQ(after[3]["dist"].asString(),
            decimalText(Location(48.8596134, 2.3532219).distanceFromLocation(Location(batch[2]))));
  // The zone applies to the whole process and would otherwise stay in force for later tests.
  unsetenv("TZ");
}

// Listeners never start positioning, and survive stops.
TEST_F(LocationManagerTest, PassiveListener) {
  auto listener = std::make_shared<RecordingCallback>("listener");
  manager_->sendLocationUpdatesTo(listener);
  EXPECT_FALSE(manager_->isRunning());
  EXPECT_TRUE(takeCalls(index_).empty());
  // With no request there is no positioning, so the simulator reports 0 for the injection and the
  // listener hears nothing.
  EXPECT_EQ(sim().injectLocations({position(1.0, 1.0, world.now())}, index_), 0);
  settle();
  EXPECT_TRUE(listener->received().empty());

  auto requester = std::make_shared<RecordingCallback>("requester");
  manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(100.0, requester));
  sim().injectLocations({position(1.0, 1.0, world.now())}, index_);
  settle();
  EXPECT_EQ(listener->received().size(), 1u);

  manager_->stop();
  // The stop dropped the request, so the requester has to ask again. The listener is not added
  // again, yet it hears the next reading.
  manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(100.0, requester));
  sim().injectLocations({position(1.0, 1.1, world.now())}, index_);
  settle();
  EXPECT_EQ(listener->received().size(), 2u);
  EXPECT_EQ(manager_->listenerCount(), 1u);

  manager_->stopSendingLocationUpdatesTo(listener);
  sim().injectLocations({position(1.0, 1.2, world.now())}, index_);
  settle();
  EXPECT_EQ(listener->received().size(), 2u);
  // The requester heard the readings at longitudes 1.0, 1.1 and 1.2, while the listener left
  // before the last one.
  EXPECT_EQ(requester->received().size(), 3u);
}

// The platform's other callbacks only warn.
TEST_F(LocationManagerTest, PlatformTroublesOnlyWarn) {
  manager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(100.0, std::make_shared<RecordingCallback>()));
  // Discards the calls of the start, so that the empty check at the end covers only the reaction
  // to the injected trouble.
  takeCalls(index_);
  sim().injectFailure(SensorError{"kCLErrorDomain", 0, "location unknown"}, index_);
  sim().injectDeferredUpdatesFinished(SensorError{"kCLErrorDomain", 11, "deferred failed"}, index_);
  sim().injectPause(index_);
  sim().injectResume(index_);
  settle();
  // A warning carries the error's message but neither its domain nor its code. The callbacks
  // without an error log a fixed word.
  EXPECT_EQ(diagnosticsOf(EventType::Warning, "LocationManager"),
            (std::vector<std::string>{"didFailWithError : location unknown",
                                      "didFinishDeferredUpdatesWithError : deferred failed", "pausedUpdates",
                                      "resumedUpdates"}));
  EXPECT_TRUE(takeCalls(index_).empty());
  EXPECT_TRUE(manager_->isRunning());
}

}  // namespace
