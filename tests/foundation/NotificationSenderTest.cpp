/*
 * Checks when NotificationSender shows a debug notification and how it words the text. worldWith
 * installs a presenter that appends each body to the process-wide Shown list, setFlags writes the
 * two switches the gate reads, and the tests then compare the list with what they expect. The
 * world must exist before the flags or the user id are set, and the user id must be stored before
 * its first read.
 */
#include "foundation/NotificationSender.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/IRunnerContext.h"
#include "foundation/SdkAppContext.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "kelto/testing/SimWorld.h"
#include "support/BareRunnerContext.h"

namespace kelto {
namespace {

// What the platform was asked to show.
struct Shown {
  std::mutex m;
  std::vector<std::string> bodies;
  // Hands out a copy taken under the lock, so the caller can compare it while the presenter
  // remains free to append.
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(m);
    return bodies;
  }
};

// One list for the whole process, never cleared or destroyed. The expected counts therefore assume
// that a test starts with nothing shown.
Shown& shown() {
  static auto* s = new Shown;
  return *s;
}

platform::SimWorld::Options worldWith(std::vector<std::string> developerUserIds) {
  platform::SimWorld::Options options;
  // Captures the ids by value, because the configure function runs after this one has returned and
  // its parameter is gone.
  options.configure = [developerUserIds](PlatformConfig& config) {
    config.developerUserIds = developerUserIds;
    config.notificationPresenter = [](const std::string& body) {
      std::lock_guard<std::mutex> lock(shown().m);
      shown().bodies.push_back(body);
    };
  };
  return options;
}

// Has a listed developer entry in its middle: "devABC" sits between other characters, so the cases
// can tell a substring match from a whole or prefix match.
constexpr const char* kUserId = "7D2C-devABC-91";

// The user id is read once per process, so it is put in place before anything reads it.
void installUserId() { platform::UserDefaults::standard().setString("keltoSdkUserId", kUserId); }

void setFlags(bool isKeltoApp, bool sendDebugNotifications) {
  platform::Platform::instance().setInfoValue("isKeltoApp", JsonValue(isKeltoApp));
  platform::Platform::instance().setInfoValue("brisko:sendDebugNotifications", JsonValue(sendDebugNotifications));
}

// The expected result follows one rule: shown when sendDebugNotifications is on, or when
// isKeltoApp is on and a listed entry occurs in the user id with the same letter case.
struct GateCase {
  const char* name;
  std::vector<std::string> developerUserIds;
  bool isKeltoApp;
  bool sendDebugNotifications;
  bool shown;
  friend void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }
};

class NotificationGateTest : public ::testing::TestWithParam<GateCase> {
 protected:
  // GoogleTest sets the parameter before it constructs the fixture, so GetParam can already be
  // used in a member initializer.
  platform::SimWorld world{worldWith(GetParam().developerUserIds)};
};

TEST_P(NotificationGateTest, ShowsOnlyForListedDevelopersOfTheMakersAppOrWhenTheHostSwitchedItOn) {
  const GateCase& c = GetParam();
  installUserId();
  // If something had read the id earlier, the stored value would have no effect and the rows would
  // prove nothing, so the test stops here.
  ASSERT_EQ(SdkAppContext::userId(), kUserId);
  setFlags(c.isKeltoApp, c.sendDebugNotifications);

  NotificationSender::send("Checking for places around you.");
  EXPECT_EQ(shown().all().size(), c.shown ? 1u : 0u);

  // The gate is evaluated afresh at every call.
  setFlags(false, false);
  NotificationSender::send("again");
  // The count covers both calls, so an unchanged number means that the second one showed nothing.
  EXPECT_EQ(shown().all().size(), c.shown ? 1u : 0u);
}

// "devABC" matches 7D2C-devABC-91 but "DEVABC" does not. With isKeltoApp off the same matching
// entry has no effect, and the host's switch needs no entry at all.
INSTANTIATE_TEST_SUITE_P(Gate, NotificationGateTest,
                         ::testing::Values(GateCase{"BothFlagsOff", {"devABC"}, false, false, false},
                                           GateCase{
                                               "MakersAppListedIdInTheMiddle", {"nobody", "devABC"}, true, false, true},
                                           GateCase{"MakersAppIdDiffersInCase", {"DEVABC"}, true, false, false},
                                           GateCase{"MakersAppNoListedId", {"zzz"}, true, false, false},
                                           GateCase{"MakersAppEmptyEntryMatchesNothing", {""}, true, false, false},
                                           GateCase{"ListIgnoredOutsideTheMakersApp", {"devABC"}, false, false, false},
                                           GateCase{"HostSwitchedOn", {}, false, true, true},
                                           GateCase{"HostSwitchedOnInTheMakersApp", {"zzz"}, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NotificationTextTest, TitleAndRecipeNameFollowTheBodyInParentheses) {
  platform::SimWorld world{worldWith({})};
  // The host switch opens the gate by itself, so no user id has to be installed for the text
  // checks.
  setFlags(false, true);

  NotificationSender::send("You may leave your location now.");
  NotificationSender::send("Morning coffee", "Registered.");
  // An empty title is still a title and yields "()"; it is not treated like a missing context.
  NotificationSender::send("", "Registered.");
  NotificationSender::send(std::make_shared<kelto::testing::BareRunnerContext>("Gym"),
                           "No matching places found around you.");
  // A literal nullptr and an empty shared pointer both mean no context, and both give "Recipe
  // Unknown".
  NotificationSender::send(nullptr, "Registered.");
  NotificationSender::send(std::shared_ptr<IRunnerContext>(), "Registered.");

  EXPECT_EQ(shown().all(), (std::vector<std::string>{"You may leave your location now.", "Registered. (Morning coffee)",
                                                     "Registered. ()", "No matching places found around you. (Gym)",
                                                     "Registered. (Recipe Unknown)", "Registered. (Recipe Unknown)"}));
}

}  // namespace
}  // namespace kelto
