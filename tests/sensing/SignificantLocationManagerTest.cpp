#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "SensingTestSupport.h"
#include "sensing/LocationReading.h"
#include "sensing/SignificantLocationManager.h"
#include "support/GraphParts.h"

using namespace kelto;
using namespace kelto::sensingtest;

namespace {

class SignificantLocationManagerTest : public SensingFixture {
 protected:
  SignificantLocationManagerTest() {
    auto [index, platformManager] = newPlatformManager();
    index_ = index;
    manager_ = std::make_shared<SignificantLocationManager>(platformManager, kelto::testing::processEvents(),
                                                            kelto::testing::processHome());
  }
  std::string m(const std::string& call) const { return std::to_string(index_) + " " + call; }
  std::size_t starts() { return detailsOf(EventType::SignificantChangeStart).size(); }
  std::size_t stops() { return detailsOf(EventType::SignificantChangeStop).size(); }

  int index_ = 0;
  std::shared_ptr<SignificantLocationManager> manager_;
};

// Only the batch's last change counts: one record, one call per client, each with a reading of its
// own marked significant.
TEST_F(SignificantLocationManagerTest, LastOfABatchReachesEveryClient) {
  setenv("TZ", "IST-5:30", 1);
  auto a = std::make_shared<RecordingCallback>("a");
  auto b = std::make_shared<RecordingCallback>("b");
  manager_->addCallback(a);
  manager_->addCallback(b);
  settle();
  EXPECT_EQ(takeCalls(index_), (std::vector<std::string>{m("setDelegate set"), "platform authorizationStatus 3",
                                                         m("startMonitoringSignificantLocationChanges")}));
  EXPECT_EQ(starts(), 1u);

  const Date t = 1433152800.0;
  sim().injectSignificantChanges(
      {position(10.0, 20.0, t - 600), position(11.0, 21.0, t - 300), position(51.5007292, -0.1246254, t, 65.0)},
      index_);
  settle();
  const auto records = detailsOf(EventType::SignificantLocation);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], JsonValue::object({{"latitude", "51.501"},
                                           {"longtitude", "-0.125"},
                                           {"altitude", "35.0"},
                                           {"acc", "65.0"},
                                           {"vacc", "10.0"},
                                           {"speed", "-1.0"},
                                           {"location_timestamp", "2015-06-01 04:30:00 +0000"},
                                           {"current_time", "2026-03-02 08:00:00 +0000"}}));
  ASSERT_EQ(a->received().size(), 1u);
  ASSERT_EQ(b->received().size(), 1u);
  const auto ra = a->received()[0]->reading();
  const auto rb = b->received()[0]->reading();
  EXPECT_NE(ra, rb);
  EXPECT_NE(a->received()[0], b->received()[0]);
  EXPECT_TRUE(ra->equals(*rb));
  EXPECT_TRUE(ra->significantChange());
  EXPECT_EQ(ra->latitude(), 51.5007292);  // the readings themselves are never rounded
  EXPECT_TRUE(a->allOnLibraryQueue());
  unsetenv("TZ");
}

TEST_F(SignificantLocationManagerTest, EmptyBatchRecordsAndCallsNothing) {
  auto a = std::make_shared<RecordingCallback>("a");
  manager_->addCallback(a);
  sim().injectSignificantChanges({}, index_);
  settle();
  EXPECT_TRUE(detailsOf(EventType::SignificantLocation).empty());
  EXPECT_TRUE(a->received().empty());
}

// The same client twice hears every change twice; one removal takes out both and stops.
TEST_F(SignificantLocationManagerTest, DuplicatesAndRemovals) {
  auto a = std::make_shared<RecordingCallback>("a");
  auto other = std::make_shared<RecordingCallback>("other");
  manager_->addCallback(a);
  manager_->addCallback(a);
  sim().injectSignificantChanges({position(1.0, 2.0, world.now())}, index_);
  settle();
  // One change times two list entries makes two calls. The second addition does not start
  // monitoring again, so there is still one start.
  EXPECT_EQ(a->received().size(), 2u);
  EXPECT_EQ(starts(), 1u);

  manager_->removeCallback(other);  // not listed, list not empty: nothing
  settle();
  EXPECT_EQ(manager_->callbackCount(), 2u);
  EXPECT_EQ(stops(), 0u);
  // Throws away the start calls, so that the next comparison sees only what the removal causes.
  takeCalls(index_);

  manager_->removeCallback(a);
  settle();
  EXPECT_EQ(manager_->callbackCount(), 0u);
  EXPECT_FALSE(manager_->isRunning());
  EXPECT_EQ(stops(), 1u);
  // The order is part of the check: monitoring stops before the delegate is cleared.
  EXPECT_EQ(takeCalls(index_),
            (std::vector<std::string>{m("stopMonitoringSignificantLocationChanges"), m("setDelegate nil")}));

  manager_->removeCallback(other);  // on an empty list: stops again
  settle();
  EXPECT_EQ(stops(), 2u);
  EXPECT_EQ(takeCalls(index_).size(), 2u);
}

// An explicit stop keeps the clients; a later addition restarts only when it makes the list hold
// exactly one entry.
TEST_F(SignificantLocationManagerTest, StopKeepsClients) {
  auto a = std::make_shared<RecordingCallback>("a");
  // A stop is recorded even when nothing runs, so this one and the stop after addCallback make the
  // two counted below.
  manager_->stop();  // also when it never ran
  manager_->addCallback(a);
  manager_->stop();
  settle();
  EXPECT_EQ(stops(), 2u);
  EXPECT_FALSE(manager_->isRunning());
  EXPECT_EQ(manager_->callbackCount(), 1u);
  // This addition makes the list two long, because the earlier client was kept, so monitoring
  // stays off and the start count stays at 1.
  manager_->addCallback(std::make_shared<RecordingCallback>());
  EXPECT_FALSE(manager_->isRunning());
  EXPECT_EQ(starts(), 1u);
}

// A change handed over just before a stop is still recorded and delivered.
TEST_F(SignificantLocationManagerTest, ChangeQueuedBeforeStopIsDelivered) {
  auto a = std::make_shared<RecordingCallback>("a");
  manager_->addCallback(a);
  // Both calls share one block on the library's serial queue, so no other work of that queue can
  // run between the update and the stop.
  onLibraryQueue([&] {
    manager_->didUpdateLocations(*sim().manager(index_), {position(1.0, 2.0, world.now())});
    manager_->stop();
  });
  settle();
  EXPECT_EQ(detailsOf(EventType::SignificantLocation).size(), 1u);
  EXPECT_EQ(a->received().size(), 1u);
}

TEST_F(SignificantLocationManagerTest, PlatformTroublesOnlyWarn) {
  manager_->addCallback(std::make_shared<RecordingCallback>());
  sim().injectFailure(SensorError{"d", 1, "boom"}, index_);
  sim().injectPause(index_);
  sim().injectResume(index_);
  settle();
  // Each trouble gives one warning, in the order injected. Only the failure carries a msg, which
  // diagnosticsOf joins to the tag as "didFailWithError : boom"; the error's domain and code do
  // not appear in that text.
  EXPECT_EQ(diagnosticsOf(EventType::Warning, "SignificantLocationManager"),
            (std::vector<std::string>{"didFailWithError : boom", "pausedUpdates", "resumedUpdates"}));
}

}  // namespace
