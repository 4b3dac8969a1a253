// The time window's hour edges and the cooldown's block, within one process and across relaunches
// (a relaunch is a child run of this program over the same data directory).

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "GeofenceRecipes.h"
#include "support/ChildProcess.h"

namespace kelto::scenario {
namespace {

using testsupport::ChildProcess;

// 2026-03-02 00:00:00 UTC.
constexpr Date kMidnight = 1772409600.0;

// Seventeen significant digits bring a double back unchanged, so the child's clock starts at
// exactly the time the parent chose.
std::string dateEnv(Date date) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", date);
  return text;
}

// Changes of every recipe share one event type, so the name in the details tells them apart.
std::size_t windowChangesOf(const std::vector<JsonValue>& changes, const std::string& name) {
  std::size_t n = 0;
  for (const auto& c : changes) n += c["name"].asString() == name ? 1 : 0;
  return n;
}

ScenarioOptions startingAt(Date start, std::string zone = "UTC") {
  ScenarioOptions options;
  options.start = start;
  options.timeZone = std::move(zone);
  return options;
}

class WindowScenario : public GeofenceScenario {
 protected:
  // Starts at 08:59:30, half a minute before the day window opens, so both recipes are registered
  // while their windows are closed.
  WindowScenario() : GeofenceScenario(startingAt(kMidnight + 8 * 3600 + 59 * 60 + 30)) {}
  // Counts openings and closings alike. As both windows start closed, an odd count means open and
  // an even one closed.
  std::size_t changes(const std::string& name) { return windowChangesOf(detailsOf(EventType::TimeWindowChange), name); }
};

// The closing hour belongs to the window: 9 to 17 closes at 18:00, and 22 to 6 runs past midnight
// and closes at 07:00. Between 18:00 and 22:00 both are closed, so visit monitoring must be off.
TEST_F(WindowScenario, HourEdgesOpenAndCloseWindowsOnTimeWithoutAnyReading) {
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(
      geofenceRecipe("day", TransitionType::Enter, minutes(30), 100.0, TimeWindow::create(9, 17)), delegate()));
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(
      geofenceRecipe("night", TransitionType::Enter, minutes(30), 100.0, TimeWindow::create(22, 6)), delegate()));
  settle();
  EXPECT_EQ(countText("line:RecipeRunner.startInternal"), 0u);
  EXPECT_FALSE(visitMonitoringOn());

  // Pairs of steps, one second before an edge and exactly on it, so an early change fails as
  // surely as a late one. The counts are running totals, not changes per step.
  const struct {
    Date at;
    std::size_t day;
    std::size_t night;
    bool monitoring;
  } steps[] = {
      {kMidnight + 9 * 3600 - 1, 0, 0, false},  {kMidnight + 9 * 3600, 1, 0, true},
      {kMidnight + 18 * 3600 - 1, 1, 0, true},  {kMidnight + 18 * 3600, 2, 0, false},
      {kMidnight + 22 * 3600 - 1, 2, 0, false}, {kMidnight + 22 * 3600, 2, 1, true},
      {kMidnight + 31 * 3600 - 1, 2, 1, true},  // 06:59:59 the next day
      {kMidnight + 31 * 3600, 2, 2, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(static_cast<long long>(s.at - kMidnight)) + " s after midnight");
    advanceTo(s.at);
    EXPECT_EQ(changes("day"), s.day);
    EXPECT_EQ(changes("night"), s.night);
    EXPECT_EQ(visitMonitoringOn(), s.monitoring);
  }
  // One start and one stop for each of the two recipes over the whole run.
  EXPECT_EQ(countText("line:RecipeRunner.startInternal"), 2u);
  EXPECT_EQ(countText("line:RecipeRunner.stopInternal"), 2u);
}

class CooldownScenario : public GeofenceScenario {};

// Two visits a minute apart must both reach the delegate. The saved time shows the cooldown was
// handled at each fire, and the missing stop shows that it did not block.
TEST_F(CooldownScenario, ATestingCooldownSavesEachFireButNeverBlocks) {
  auto host = delegate();
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(
      geofenceRecipe("r1", TransitionType::Enter, Cooldown::create(1, CooldownTimeUnit::Testing)), host));
  visitInside();
  advance(60.0);
  visitInside();
  EXPECT_EQ(host->count(), 2u);
  EXPECT_EQ(countText("line:CooldownEnforcer.savedTime"), 2u);
  EXPECT_EQ(countOf(EventType::CooldownFinished), 0u);
  EXPECT_EQ(countText("line:RecipeRunner.stopInternal"), 0u);
}

// The parent fires at T; each child registers the same recipe later over the same data.
class CooldownRelaunch : public GeofenceScenario {
 protected:
  CooldownRelaunch() : GeofenceScenario(childOptions()) {}
};

// With the fire at T, the first child starts at T + 600 s, inside the 1800 s cooldown, and the
// second at T + 1800 s, exactly when it ends. The first child makes no visit, so it adds no fire
// of its own that would move the second child's boundary.
TEST_F(CooldownScenario, ARelaunchInsideTheCooldownIsBlockedUntilOnePeriodAfterTheFireAndOneAfterItNotAtAll) {
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("r1", TransitionType::Enter, minutes(30)), delegate()));
  const Date fired = visitInside();
  ASSERT_EQ(countOf(EventType::RecipeFired), 1u);
  const ChildProcess::Environment blocked{{kDataDirectoryVariable, world().dataDirectory()},
                                          {kStartVariable, dateEnv(fired + 600.0)}};
  const auto first = ChildProcess::run("CooldownRelaunch.DISABLED_ChildHalfBlockedAtRegistration", blocked);
  EXPECT_TRUE(first.passed()) << first.output;
  const ChildProcess::Environment allowed{{kDataDirectoryVariable, world().dataDirectory()},
                                          {kStartVariable, dateEnv(fired + 1800.0)}};
  const auto second = ChildProcess::run("CooldownRelaunch.DISABLED_ChildHalfAllowedAtRegistration", allowed);
  EXPECT_TRUE(second.passed()) << second.output;
}

// The DISABLED_ prefix keeps googletest from running this half in an ordinary run; the parent test
// starts it by name with the data directory and clock it needs.
TEST_F(CooldownRelaunch, DISABLED_ChildHalfBlockedAtRegistration) {
  // Registered 10 minutes after the fire: the block ends 20 minutes later, at the fire + 30.
  const Date registered = now();
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("r1", TransitionType::Enter, minutes(30)), delegate()));
  settle();
  EXPECT_EQ(countText("line:CooldownEnforcer.restoredTime"), 1u);
  EXPECT_EQ(countText("line:RecipeRunner.startInternal"), 0u);
  EXPECT_EQ(countText("event:CooldownFinished"), 1u);  // the block begins
  advanceTo(registered + 1200.0 - 1.0);
  EXPECT_EQ(countText("line:RecipeRunner.startInternal"), 0u);
  advanceTo(registered + 1200.0);
  // CooldownFinished was already journalled once when the block began. Putting the alarm first
  // makes the match use the later one, which ends the block.
  EXPECT_TRUE(
      inOrder({"line:CooldownEnforcer.alarm fired", "event:CooldownFinished", "line:RecipeRunner.startInternal"}));
}

// Exactly one period after the fire, the stored time is still restored but must no longer block,
// so the recipe starts at registration.
TEST_F(CooldownRelaunch, DISABLED_ChildHalfAllowedAtRegistration) {
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("r1", TransitionType::Enter, minutes(30)), delegate()));
  settle();
  EXPECT_TRUE(inOrder({"line:CooldownEnforcer.restoredTime", "line:RecipeRunner.startInternal"}));
  EXPECT_EQ(countText("event:CooldownFinished"), 0u);
}

// Killed right after its delegate is called, 50 times over the same data: the fire's stored time
// must already be where a relaunch reads it, every time. Each child is blocked at registration by
// the previous child's fire, waits for the block to end, fires and dies inside its delegate.
constexpr const char* kFireTimeFileVariable = "KELTO_SCENARIO_FIRE_TIME_FILE";
// Tells a child whether an earlier fire is stored, and so whether it must find itself blocked at
// registration.
constexpr const char* kExpectBlockedVariable = "KELTO_SCENARIO_EXPECT_BLOCKED";

// Runs 51 children in turn over one data directory. The first finds no earlier fire, as this
// parent registers no recipe; the first 50 die in their delegate, and the last checks the block
// and exits normally.
TEST_F(CooldownScenario, AProcessKilledInsideTheDelegateLeavesItsRecipeInItsCooldownEveryTime) {
  constexpr int kKills = 50;
  const std::string fireTimeFile = world().dataDirectory() + "/fire-time";
  Date start = now();
  for (int i = 0; i <= kKills; ++i) {
    SCOPED_TRACE("relaunch " + std::to_string(i));
    // Without this, a child that died before firing would leave the previous child's time to be
    // read as its own.
    std::remove(fireTimeFile.c_str());
    const auto child = ChildProcess::run("CooldownRelaunch.DISABLED_ChildHalfFiresAndIsKilledInItsDelegate",
                                         {{kDataDirectoryVariable, world().dataDirectory()},
                                          {kStartVariable, dateEnv(start)},
                                          {kFireTimeFileVariable, i < kKills ? fireTimeFile : ""},
                                          {kExpectBlockedVariable, i > 0 ? "1" : "0"}});
    if (i == kKills) {
      EXPECT_TRUE(child.passed()) << child.output;
      break;
    }
    // Ended by its own kill, not by a failed check or the guard.
    ASSERT_TRUE(child.finished && child.exitCode == -1) << child.output;
    std::FILE* f = std::fopen(fireTimeFile.c_str(), "r");
    ASSERT_NE(f, nullptr) << child.output;
    double fired = 0;
    const int read = std::fscanf(f, "%lf", &fired);
    std::fclose(f);
    ASSERT_EQ(read, 1);
    // Each child starts from the fire time its predecessor wrote, so virtual time keeps moving
    // forward along the chain.
    start = fired + 600.0;  // well inside the 30-minute block the fire began
  }
}

TEST_F(CooldownRelaunch, DISABLED_ChildHalfFiresAndIsKilledInItsDelegate) {
  const std::string fireTimeFile = ChildProcess::environmentValue(kFireTimeFileVariable).value_or("");
  const bool expectBlocked = ChildProcess::environmentValue(kExpectBlockedVariable).value_or("0") == "1";
  auto host = delegate();
  host->onCall = [this, fireTimeFile](const std::shared_ptr<RecipeFiredArgs>&) {
    std::FILE* f = std::fopen(fireTimeFile.c_str(), "w");
    if (f) {
      std::fprintf(f, "%.17g\n", now());
      // Closing flushes the time to the file. SIGKILL ends the process with no cleanup, so text
      // still buffered would be lost and the parent would find nothing to read.
      std::fclose(f);
    }
    ::kill(::getpid(), SIGKILL);
  };
  const Date registered = now();
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("r1", TransitionType::Enter, minutes(30)), host));
  settle();
  if (expectBlocked) {
    ASSERT_EQ(countText("line:CooldownEnforcer.restoredTime"), 1u);
    ASSERT_EQ(countText("line:RecipeRunner.startInternal"), 0u);
    // Waits a full period from registration, not just the rest of the block: with the previous
    // fire at T, registration is at T + 600 s, the block ends at T + 1800 s and the clock moves to
    // T + 2400 s.
    advanceTo(registered + 1800.0);
  }
  // Holds on both paths: an unblocked child has started at registration, a blocked one during the
  // wait.
  ASSERT_EQ(countText("line:RecipeRunner.startInternal"), 1u);
  if (fireTimeFile.empty()) return;  // the last relaunch only checks the block
  visitInside();
  // Reached only when the delegate was not called, since the handler kills the process.
  ADD_FAILURE() << "the recipe did not fire";
}

// 2015-10-25 01:30 UTC is 02:30 CET, half an hour after the clocks went back: the stored shifted
// time reads back an hour late, later than a relaunch ten minutes after the fire, so it counts as
// a fire at the relaunch.
constexpr Date kAfterBerlinFallBack = 1445736600.0;

class BerlinCooldown : public GeofenceScenario {
 protected:
  // Starts two minutes early because the visit reaches its fire 120 s later, which the test checks
  // to the exact second.
  BerlinCooldown() : GeofenceScenario(startingAt(kAfterBerlinFallBack - 120.0, "Europe/Berlin")) {}
};

class BerlinCooldownRelaunch : public GeofenceScenario {
 protected:
  // The start of 0 is replaced by the parent's variable. The zone has to be given here, as
  // childOptions() takes only the directory and the clock from the environment.
  BerlinCooldownRelaunch() : GeofenceScenario(childOptions(startingAt(0, "Europe/Berlin"))) {}
};

TEST_F(BerlinCooldown, ARestoredFireTimeShiftedPastTheRelaunchByTheDaylightSavingChangeBlocksOnePeriodFromTheRelaunch) {
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("r1", TransitionType::Enter, minutes(30)), delegate()));
  // The child works out its times from this constant, not from a value handed over, so the fire
  // must land on it exactly.
  ASSERT_EQ(visitInside(), kAfterBerlinFallBack);
  ASSERT_EQ(countOf(EventType::RecipeFired), 1u);
  const auto child = ChildProcess::run(
      "BerlinCooldownRelaunch.DISABLED_ChildHalfFiresAgainOnePeriodAfterTheRelaunch",
      {{kDataDirectoryVariable, world().dataDirectory()}, {kStartVariable, dateEnv(kAfterBerlinFallBack + 600.0)}});
  EXPECT_TRUE(child.passed()) << child.output;
}

TEST_F(BerlinCooldownRelaunch, DISABLED_ChildHalfFiresAgainOnePeriodAfterTheRelaunch) {
  auto host = delegate();
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("r1", TransitionType::Enter, minutes(30)), host));
  settle();
  EXPECT_EQ(countText("line:RecipeRunner.startInternal"), 0u);
  // The line expected here is restoreState, where the ordinary relaunches above look for
  // restoredTime.
  EXPECT_EQ(countText("line:CooldownEnforcer.restoreState"), 1u);
  // The relaunch is at 01:40 UTC, so the block ends at 02:10, ten minutes later than the 02:00
  // that counting from the real fire at 01:30 would give.
  const Date ends = kAfterBerlinFallBack + 600.0 + 1800.0;
  advanceTo(ends - 1.0);
  EXPECT_EQ(countText("line:RecipeRunner.startInternal"), 0u);
  advanceTo(ends);
  EXPECT_EQ(countText("line:RecipeRunner.startInternal"), 1u);
  visitInside();
  // The delegate is new in this process, so the parent's fire is not in its count.
  EXPECT_EQ(host->count(), 1u);
}

}  // namespace
}  // namespace kelto::scenario
