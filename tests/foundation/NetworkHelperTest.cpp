/*
 * Checks how isWifiAvailable turns reachability flags into a yes or no. Both tests install a
 * SimulatedReachability through the world's options, so it is in place before the helper asks, and
 * keep their own shared pointer to it. The first test uses that pointer to change the flags
 * between calls and to see which host was queried; the second leaves the probe host unconfigured.
 */
#include "foundation/NetworkHelper.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Reachability.h"
#include "support/SimulatedReachability.h"
#include "kelto/testing/SimWorld.h"
#include "platform/Platform.h"

namespace kelto {
namespace {

using platform::ReachabilityFlags;

TEST(NetworkHelperTest, WifiIsAvailableWhenTheProbeHostIsReachableWithoutSettingUpAConnection) {
  auto reachability = std::make_shared<platform::SimulatedReachability>();
  platform::SimWorld world{[&] {
    platform::SimWorld::Options options;
    options.configure = [&](PlatformConfig& config) {
      platform::Platform::configureBackends(
          [&](platform::PlatformBackends& backends) { backends.reachability = reachability; });
      config.reachabilityProbeHost = "probe.example.test";
    };
    return options;
  }()};

  struct Case {
    const char* name;
    std::optional<std::uint32_t> flags;  // none: no answer for the host
    bool available;
  };
  // Reachable must be set and connection required must not be. The cellular and transient flags
  // change nothing, so despite the method's name a cellular link counts as available.
  const std::vector<Case> cases = {
      {"reachable", ReachabilityFlags::kReachable, true},
      {"over the cellular network", ReachabilityFlags::kReachable | ReachabilityFlags::kIsWWAN, true},
      {"transient", ReachabilityFlags::kReachable | ReachabilityFlags::kTransientConnection, true},
      {"needs a connection first", ReachabilityFlags::kReachable | ReachabilityFlags::kConnectionRequired, false},
      {"not reachable", 0u, false},
      {"connection required only", ReachabilityFlags::kConnectionRequired, false},
      {"no answer", std::nullopt, false},
  };
  for (const auto& c : cases) {
    reachability->setFlags(c.flags ? std::optional<ReachabilityFlags>(ReachabilityFlags{*c.flags}) : std::nullopt);
    // A new helper is made for each row, and the answer must follow the flags set just before.
    EXPECT_EQ(NetworkHelper().isWifiAvailable(), c.available) << c.name;
  }
  const auto hosts = reachability->queriedHosts();
  ASSERT_FALSE(hosts.empty());
  // Shows that the configured host is the one asked about.
  EXPECT_EQ(hosts.back(), "probe.example.test");
}

TEST(NetworkHelperTest, WithoutAProbeHostTheNetworkCountsAsUnavailable) {
  auto reachability = std::make_shared<platform::SimulatedReachability>();
  platform::SimWorld world{[&] {
    platform::SimWorld::Options options;
    options.configure = [&](PlatformConfig&) {
      platform::Platform::configureBackends(
          [&](platform::PlatformBackends& backends) { backends.reachability = reachability; });
    };
    return options;
  }()};
  // No flags are set here; the missing host alone must lead to false.
  EXPECT_FALSE(NetworkHelper().isWifiAvailable());
}

}  // namespace
}  // namespace kelto
