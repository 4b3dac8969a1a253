#include "ScenarioFixture.h"

#include <cmath>

#include "foundation/NotificationSender.h"
#include "foundation/Tracer.h"

namespace kelto::scenario {
namespace {

class ScenarioFixtureTest : public ScenarioFixture {};

// The fixture's two views of what happened agree: the journal keeps the order of calls across
// kinds (Debug diagnostics too), the files keep what the recorder writes outside the maker's app.
TEST_F(ScenarioFixtureTest, JournalKeepsCallOrderAndFilesKeepRecordedEvents) {
  Tracer::log("Probe", "first");
  NotificationSender::send("Shown.");
  Tracer::logWarning("Probe", "second", "with a message");
  settle();

  EXPECT_TRUE(inOrder({"line:Probe.first", "notify:Shown.", "line:Probe.second"}));
  const auto warnings = detailsOf(EventType::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["msg"].asString(), "with a message");
  // Debug diagnostics are journalled but not written outside the maker's own application.
  EXPECT_EQ(countOf(EventType::Debug), 0u);
  EXPECT_EQ(notifications(), std::vector<std::string>{"Shown."});
}

TEST(ScenarioGeometry, FirstPointAtLeastSitsOnTheBoundaryOfTheLibrarysDistance) {
  for (double metres : {100.0, 999.9, 1000.0}) {
    SCOPED_TRACE(metres);
    const PlatformCoordinate at = firstPointAtLeast(52.52, 13.405, metres);
    EXPECT_GE(distanceBetween({52.52, 13.405}, at), metres);
    EXPECT_LT(distanceBetween({52.52, 13.405}, {std::nextafter(at.latitude, 0.0), at.longitude}), metres);
  }
}

}  // namespace
}  // namespace kelto::scenario
