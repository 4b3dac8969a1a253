/*
 * Checks where the body of a notification goes: to the host's presenter when there is one,
 * otherwise to the log as an Info line. The tests set up a SimWorld, capture the log lines,
 * present a body and look for the exact line and level.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/Notifications.h"
#include "kelto/testing/SimWorld.h"

using namespace kelto;
using namespace kelto::platform;

namespace {

// Owns the log sink for its lifetime. The sink holds a pointer to this object, so the destructor
// has to remove it, and two of these must not overlap.
struct CapturedLines {
  std::mutex m;
  std::vector<std::pair<LogLevel, std::string>> lines;
  CapturedLines() {
    setLineSink([this](LogLevel level, std::string_view text) {
      std::lock_guard<std::mutex> lock(m);
      lines.emplace_back(level, std::string(text));
    });
  }
  ~CapturedLines() { setLineSink(nullptr); }
  bool contains(LogLevel level, const std::string& text) {
    std::lock_guard<std::mutex> lock(m);
    for (const auto& [l, t] : lines) {
      if (l == level && t == text) return true;
    }
    return false;
  }
};

TEST(Notifications, WithoutAPresenterTheBodyIsWrittenAsALine) {
  SimWorld world;
  CapturedLines captured;
  Notifications::present("Registered. (Morning)");
  EXPECT_TRUE(captured.contains(LogLevel::Info, "Notifications.present : Registered. (Morning)"));
}

TEST(Notifications, TheHostsPresenterGetsTheBodyOnTheCallersThread) {
  std::vector<std::pair<std::string, std::thread::id>> shown;
  // The presenter refers to shown, which is declared first so that it outlives the world.
  SimWorld world(SimWorld::Options::withConfig([&shown](PlatformConfig& c) {
    c.notificationPresenter = [&shown](const std::string& body) {
      if (body == "throw") throw std::runtime_error("no display");
      shown.emplace_back(body, std::this_thread::get_id());
    };
  }));
  CapturedLines captured;
  Notifications::present("You may leave your location now. (Recipe Unknown)");
  Notifications::present("throw");  // a failing presenter is reported, not passed on
  // The throwing call leaves before it adds anything, so only the first body is here.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "You may leave your location now. (Recipe Unknown)");
  EXPECT_EQ(shown[0].second, std::this_thread::get_id());
  EXPECT_TRUE(captured.contains(LogLevel::Error, "Notifications.present : the host's presenter failed: no display"));
  // With a presenter set, the body is not written to the log as well.
  EXPECT_FALSE(
      captured.contains(LogLevel::Info, "Notifications.present : You may leave your location now. (Recipe Unknown)"));
}

}  // namespace
