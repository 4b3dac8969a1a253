#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SensingTestSupport.h"
#include "places/PersonalizedPlacesRepository.h"
#include "platform/SerialQueue.h"
#include "sensing/VisitDetector.h"
#include "foundation/OperationDispatcher.h"
#include "support/GraphParts.h"

using namespace kelto;
using namespace kelto::sensingtest;

namespace {

class RecordingVisitCallback : public VisitCallback {
 public:
  void visitOccured(const std::shared_ptr<VisitCallbackParams>& params) override {
    const auto* queue = platform::SerialQueue::current();
    std::lock_guard<std::mutex> lock(m_);
    if (queue == nullptr || queue->label() != DefaultOperationDispatcher::kSdkQueueLabel) offQueue_ = true;
    heard_.push_back(params);
  }
  std::vector<std::shared_ptr<VisitCallbackParams>> heard() const {
    std::lock_guard<std::mutex> lock(m_);
    return heard_;
  }
  bool offQueue() const { return offQueue_; }

 private:
  mutable std::mutex m_;
  std::vector<std::shared_ptr<VisitCallbackParams>> heard_;
  bool offQueue_ = false;
};

class VisitDetectorTest : public SensingFixture {
 protected:
  VisitDetectorTest() {
    auto [index, platformManager] = newPlatformManager();
    index_ = index;
    detector_ = std::make_shared<VisitDetector>(platformManager, kelto::testing::processEvents());
  }
  std::string m(const std::string& call) const { return std::to_string(index_) + " " + call; }

  int index_ = 0;
  std::shared_ptr<VisitDetector> detector_;
};

TEST_F(VisitDetectorTest, ArrivalAndDeparture) {
  auto listener = std::make_shared<RecordingVisitCallback>();
  detector_->sendVisitNotificationsTo(listener);
  settle();
  // Starting turns on significant changes as well as visits, and the delegate is set before either
  // begins. The comparison is exact, so an extra or reordered call fails it.
  EXPECT_EQ(takeCalls(index_),
            (std::vector<std::string>{m("setDelegate set"), m("setPausesLocationUpdatesAutomatically false"),
                                      "platform authorizationStatus 3", m("startMonitoringVisits"),
                                      m("startMonitoringSignificantLocationChanges")}));
  const Date arrival = 1433152800.25;  // fractions are dropped from the text
  // No departure date means the visit is still going on, which makes an Arrival. The second
  // injection repeats the same arrival with a departure an hour later, which makes a Departure
  // with a record of its own.
  sim().injectVisit({40.7484405, -73.9856644}, 35.0, arrival, std::nullopt, index_);
  sim().injectVisit({40.7484405, -73.9856644}, 35.0, arrival, arrival + 3600.0, index_);
  settle();

  const auto records = detailsOf(EventType::Visit);
  ASSERT_EQ(records.size(), 2u);
  // The whole object is compared, so this also proves that an arrival's record has no "departure"
  // key.
  EXPECT_EQ(records[0], JsonValue::object({{"latitude", "40.748"},
                                           {"longitude", "-73.986"},
                                           {"accuracy", "35.0"},
                                           {"arrival", "2015-06-01 10:00:00 +0000"},
                                           {"type", "Arrival"}}));
  EXPECT_EQ(records[1], JsonValue::object({{"latitude", "40.748"},
                                           {"longitude", "-73.986"},
                                           {"accuracy", "35.0"},
                                           {"arrival", "2015-06-01 10:00:00 +0000"},
                                           {"type", "Departure"},
                                           {"departure", "2015-06-01 11:00:00 +0000"}}));
  const auto heard = listener->heard();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0]->type(), VisitType::Arrival);
  EXPECT_EQ(heard[1]->type(), VisitType::Departure);
  EXPECT_EQ(heard[0]->latitude(), 40.7484405);  // never rounded itself
  // Only the record's text loses the fraction: the params still hold 1433156400.25, while the text
  // says 11:00:00.
  EXPECT_EQ(heard[1]->departureDate(), arrival + 3600.0);
  EXPECT_FALSE(listener->offQueue());
}

// The coordinates of the record follow the rounding rule: rounded near a stored home, unchanged far
// from it, and never rounded in the maker's own application.
TEST_F(VisitDetectorTest, RecordRounding) {
  struct Case {
    const char* what;
    bool storeHome;
    bool keltoApp;
    const char* latitude;
  };
  const PlatformCoordinate visit{40.7484405, -73.9856644};
  const std::vector<Case> cases = {
      {"home 500 m away", true, false, "40.748"},
      {"home far away", false, false, "40.7484405"},  // home stored below, far
      {"maker's application", true, true, "40.7484405"},
  };
  auto listener = std::make_shared<RecordingVisitCallback>();
  detector_->sendVisitNotificationsTo(listener);
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double homeLatitude = c.storeHome ? visit.latitude + 0.0045 : visit.latitude + 1.0;  // ~500 m / ~111 km
    kelto::testing::placesRepository()->updatePersonalizedPlaces(
        JsonValue::object(
            {{"home",
              JsonValue::object({{"latitude", homeLatitude}, {"longitude", visit.longitude}, {"radius", 100.0}})}})
            .write()
            .text.value());
    setKeltoApp(c.keltoApp);
    sim().injectVisit(visit, 20.0, world.now(), std::nullopt, index_);
    settle();
    const auto records = detailsOf(EventType::Visit);
    ASSERT_EQ(records.size(), seen + 1);
    EXPECT_EQ(records.back()["latitude"].asString(), c.latitude);
    seen = records.size();
  }
}

TEST_F(VisitDetectorTest, ListenersShareOneRecordAndDuplicatesHearTwice) {
  auto a = std::make_shared<RecordingVisitCallback>();
  auto b = std::make_shared<RecordingVisitCallback>();
  detector_->sendVisitNotificationsTo(a);
  detector_->sendVisitNotificationsTo(b);
  detector_->sendVisitNotificationsTo(a);
  sim().injectVisit({1.0, 2.0}, 10.0, world.now(), std::nullopt, index_);
  settle();
  // The first listener was added twice, before and after b, so one visit reaches it twice and b
  // once.
  ASSERT_EQ(a->heard().size(), 2u);
  ASSERT_EQ(b->heard().size(), 1u);
  // Pointer equality: all three calls carry one shared params object, unlike significant changes,
  // where each client gets arguments of its own.
  EXPECT_EQ(a->heard()[0], b->heard()[0]);
  EXPECT_EQ(a->heard()[1], b->heard()[0]);
  // Drops the start calls, leaving only the stop calls for the comparison below.
  takeCalls(index_);

  detector_->stopSendingVisitNotitifcationsTo(a);  // both entries; b still listens
  EXPECT_TRUE(detector_->isRunning());
  EXPECT_EQ(detector_->listenerCount(), 1u);
  detector_->stopSendingVisitNotitifcationsTo(b);
  EXPECT_FALSE(detector_->isRunning());
  // Here the delegate is cleared first, then both kinds of monitoring end. The same list serves
  // twice, because a removal on an empty list repeats all three calls.
  const std::vector<std::string> stop = {m("setDelegate nil"), m("stopMonitoringVisits"),
                                         m("stopMonitoringSignificantLocationChanges")};
  EXPECT_EQ(takeCalls(index_), stop);
  detector_->stopSendingVisitNotitifcationsTo(b);  // on an empty list: stops again
  EXPECT_EQ(takeCalls(index_), stop);
}

TEST_F(VisitDetectorTest, VisitRecordedWithoutListenersAndSignificantChangesOnlyTraced) {
  setKeltoApp(true);
  auto a = std::make_shared<RecordingVisitCallback>();
  detector_->sendVisitNotificationsTo(a);
  sim().injectSignificantChanges({position(1.0, 2.0, world.now())}, index_);
  settle();
  EXPECT_TRUE(a->heard().empty());
  const auto traced = diagnosticsOf(EventType::Debug, "VisitDetector");
  // The first two tags come from starting and the third from the injected change, which leaves a
  // trace but calls no listener.
  EXPECT_EQ(traced, (std::vector<std::string>{"start", "startVisitMonitoring", "SignificantLocChange"}));

  // After a stop with the listener still listed, one more listener does not start it again.
  detector_->stop();
  // The stopped detector still lists the first listener, so this one makes two.
  detector_->sendVisitNotificationsTo(std::make_shared<RecordingVisitCallback>());
  EXPECT_FALSE(detector_->isRunning());
  EXPECT_EQ(detector_->listenerCount(), 2u);

  // A visit reaching the detector is recorded whoever listens.
  detector_->didVisit(*sim().manager(index_), PlatformVisit{{1.0, 2.0}, 5.0, world.now(), kDistantFuture});
  settle();
  // The visit went straight to didVisit while monitoring was stopped, and it still gives its one
  // record.
  EXPECT_EQ(detailsOf(EventType::Visit).size(), 1u);
}

// The departure date alone decides the type here: kDistantFuture stands for a visit not yet over
// and gives Arrival, while 200.0 with the same arrival of 100.0 gives Departure.
TEST(VisitCallbackParamsTest, TypeAndLocation) {
  VisitCallbackParams arrival(1.5, 2.5, 10.0, 100.0, kDistantFuture);
  EXPECT_EQ(arrival.type(), VisitType::Arrival);
  const auto location = arrival.location();
  EXPECT_EQ(location, arrival.location());  // made once and kept
  EXPECT_EQ(location->latitude(), 1.5);
  // A location set from outside takes the place of the one already made, and the getter returns
  // that same object.
  auto replacement = Location::create(3.0, 4.0);
  arrival.setLocation(replacement);
  EXPECT_EQ(arrival.location(), replacement);
  EXPECT_EQ(VisitCallbackParams(1.5, 2.5, 10.0, 100.0, 200.0).type(), VisitType::Departure);
  EXPECT_EQ(VisitTypes::fromRawValue(1), VisitType::Arrival);
  EXPECT_EQ(VisitTypes::fromRawValue(2), VisitType::Departure);
  // A raw value that matches no type gives an empty optional, not a default type.
  EXPECT_EQ(VisitTypes::fromRawValue(0), std::nullopt);
}

}  // namespace
