#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "SensingTestSupport.h"
#include "sensing/LocationManager.h"
#include "sensing/SignificantLocationManager.h"
#include "sensing/VisitDetector.h"
#include "support/GraphParts.h"

using namespace kelto;
using namespace kelto::sensingtest;

namespace {

enum class Component { Location, Significant, Visit };
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Component for failure output to show names instead of raw values.
void PrintTo(Component component, std::ostream* os) {
  *os << (component == Component::Location      ? "Location"
          : component == Component::Significant ? "Significant"
                                                : "Visit");
}

class NullVisitCallback : public VisitCallback {
 public:
  void visitOccured(const std::shared_ptr<VisitCallbackParams>&) override {}
};

// One of the three sensing components over its own platform manager, started by a first client.
struct Started {
  // Holding the component as void loses nothing: a shared_ptr keeps the deleter of the type it was
  // created with.
  std::shared_ptr<void> component;
  std::function<bool()> isRunning;
  std::vector<std::string> startMonitoring;  // what an authorised start adds, without the index
};

class AuthorizationTest : public SensingFixture,
                          public ::testing::WithParamInterface<std::tuple<Component, int, bool>> {
 protected:
  Started start(Component component, std::shared_ptr<PlatformLocationManager> platformManager) {
    switch (component) {
      case Component::Location: {
        auto m = std::make_shared<LocationManager>(platformManager, kelto::testing::processEvents(),
                                                   kelto::testing::processHome());
        m->requestLocationUpdatesWith(std::make_shared<LocationRequest>(-1.0, std::make_shared<RecordingCallback>()));
        return {m, [m] { return m->isRunning(); }, {"startUpdatingLocation"}};
      }
      case Component::Significant: {
        auto m = std::make_shared<SignificantLocationManager>(platformManager, kelto::testing::processEvents(),
                                                              kelto::testing::processHome());
        m->addCallback(std::make_shared<RecordingCallback>());
        return {m, [m] { return m->isRunning(); }, {"startMonitoringSignificantLocationChanges"}};
      }
      case Component::Visit: {
        auto m = std::make_shared<VisitDetector>(platformManager, kelto::testing::processEvents());
        m->sendVisitNotificationsTo(std::make_shared<NullVisitCallback>());
        return {
            m, [m] { return m->isRunning(); }, {"startMonitoringVisits", "startMonitoringSignificantLocationChanges"}};
      }
    }
    return {};
  }

  // The calls after the status read, without the manager's index.
  std::vector<std::string> callsAfterStatusRead(const std::vector<std::string>& calls, int index) {
    std::vector<std::string> out;
    bool after = false;
    // The trailing space keeps managers apart: "1 " does not match "12 startUpdatingLocation".
    const std::string prefix = std::to_string(index) + " ";
    for (const auto& c : calls) {
      // Status lines begin with "platform" instead of an index. A repeated read is skipped too and
      // does not end the collection.
      if (c.rfind("platform authorizationStatus", 0) == 0) {
        after = true;
        continue;
      }
      if (after && c.rfind(prefix, 0) == 0) out.push_back(c.substr(prefix.size()));
    }
    return out;
  }
};

// Status 0-4 with and without the means to ask: 3 and 4 start monitoring; otherwise the manager
// asks where it can and records LocationNotAuthorized where it cannot. It runs in every case, and
// a later grant starts monitoring.
TEST_P(AuthorizationTest, DecisionAtStartAndLaterGrant) {
  const auto [component, status, canAsk] = GetParam();
  sim().setAuthorizationStatus(static_cast<AuthorizationStatus>(status));
  sim().setRequestAlwaysAuthorizationAvailable(canAsk);
  settle();
  auto [index, platformManager] = newPlatformManager();
  sim().clearCalls();

  Started started = start(component, platformManager);
  settle();
  const auto calls = takeCalls(index);
  // Needed because callsAfterStatusRead also returns an empty list when the status was never read,
  // which would satisfy the case that expects no calls.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "platform authorizationStatus " + std::to_string(status)),
            calls.end());
  const bool authorised = status == 3 || status == 4;
  std::vector<std::string> expected;
  if (authorised) {
    expected = started.startMonitoring;
  } else if (canAsk) {
    expected = {"requestAlwaysAuthorization"};
  }
  EXPECT_EQ(callsAfterStatusRead(calls, index), expected);
  EXPECT_EQ(detailsOf(EventType::LocationNotAuthorized).size(), (!authorised && !canAsk) ? 1u : 0u);
  EXPECT_TRUE(started.isRunning());
  EXPECT_TRUE(sim().managerState(index).hasDelegate);

  if (!authorised) {
    sim().setAuthorizationStatus(AuthorizationStatus::AuthorizedWhenInUse);
    settle();
    std::vector<std::string> grant;
    // Cuts "0 startUpdatingLocation" to "startUpdatingLocation". Nothing is filtered here, so any
    // additional logged call makes the comparison fail.
    for (const auto& c : takeCalls(index)) grant.push_back(c.substr(c.find(' ') + 1));
    EXPECT_EQ(grant, started.startMonitoring);
    EXPECT_TRUE(started.isRunning());
  }
}

INSTANTIATE_TEST_SUITE_P(AllComponents, AuthorizationTest,
                         ::testing::Combine(::testing::Values(Component::Location, Component::Significant,
                                                              Component::Visit),
                                            ::testing::Values(0, 1, 2, 3, 4), ::testing::Bool()));

}  // namespace
