/*
 * Exercises UUID text and bounded integer draws, the latter first with the default source and then
 * with one injected through SimWorld. The injected source counts its calls, which shows when the
 * host is consulted and when it is not.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/Random.h"
#include "kelto/testing/SimWorld.h"
#include "platform/Platform.h"

using namespace kelto;
using namespace kelto::platform;

TEST(Random, UuidTextIs36UpperCaseCharactersAndNew) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string u = uuidString();
    ASSERT_TRUE(isUuidString(u)) << u;
    // The form check above fixes the layout, so index 14 (8 + 1 + 4 + 1) starts the third group
    // and index 19 the fourth.
    EXPECT_EQ(u[14], '4') << u;                                          // version 4
    EXPECT_NE(std::string("89AB").find(u[19]), std::string::npos) << u;  // RFC 4122 variant
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(Random, UuidFormCheck) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true},
      {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", false},
      {"E621E1F8C36C495A93FC0C247A3E6E5F", false},
      {"E621E1F8-C36C-495A-93FC-0C247A3E6E5", false},
      {"E621E1F8-C36C-495A-93FC_0C247A3E6E5F", false},
      {"G621E1F8-C36C-495A-93FC-0C247A3E6E5F", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isUuidString(text), valid) << text;
}

TEST(Random, DefaultDrawStaysInRangeAndCoversIt) {
  SimWorld world;
  EXPECT_EQ(randomUniform(0), 0u);
  EXPECT_EQ(randomUniform(1), 0u);
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    auto v = randomUniform(20);
    ASSERT_LT(v, 20u);
    seen.insert(v);
  }
  // An even source misses a given value in 2000 draws with chance 0.95^2000, about 3e-45, so a gap
  // here is not bad luck.
  EXPECT_EQ(seen.size(), 20u);
  for (int i = 0; i < 100; ++i) EXPECT_LT(randomUniform(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST(Random, InjectedDrawIsUsedFromAnyThread) {
  std::atomic<int> calls{0};
  SimWorld::Options o;
  o.configure = [&](PlatformConfig&) {
    platform::Platform::configureBackends([&](platform::PlatformBackends& backends) {
      backends.randomUniform = [&](std::uint32_t upper) -> std::uint32_t {
        ++calls;
        return upper - 1 + 10;  // out of range on purpose: it is folded back in
      };
    });
  };
  SimWorld world(o);
  // The source answers 100 - 1 + 10 = 109, and 109 mod 100 is 9.
  EXPECT_EQ(randomUniform(100), 9u);
  EXPECT_EQ(randomUniform(0), 0u);  // nothing to draw from: the host is not asked
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) randomUniform(7);
    });
  }
  for (auto& t : threads) t.join();
  // One call for the bound 100, none for 0 and 4 * 100 from the threads; the counter is atomic
  // because they raise it concurrently.
  EXPECT_EQ(calls.load(), 401);
}
