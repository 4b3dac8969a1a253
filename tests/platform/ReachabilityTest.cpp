/*
 * Checks how a host name becomes reachability flags, at two levels. The first tests go through the
 * configured probe host and a simulated backend whose answers can be changed between probes. The
 * fixture tests call the system backend directly, giving it a hosts file and routing tables
 * written into the data directory of the test's world. Throughout, an empty optional means no
 * answer, while flags of 0 are an answer: not reachable.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/Reachability.h"
#include "support/SimulatedReachability.h"
#include "kelto/testing/SimWorld.h"
#include "platform/Platform.h"

using namespace kelto;
using namespace kelto::platform;

namespace {

constexpr std::uint32_t kReachable = ReachabilityFlags::kReachable;

std::string writeFile(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string path = dir + "/" + name;
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its path is used. Opening it truncates, so each case replaces the tables of
  // the one before.
  std::ofstream(path) << text;
  return path;
}

const char* kRouteHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(Reachability, NoProbeHostMeansNoAnswer) {
  SimWorld world;
  EXPECT_FALSE(probeHostReachabilityFlags());
}

TEST(Reachability, ProbeHostIsAskedOfTheInstalledBackend) {
  auto sim = std::make_shared<SimulatedReachability>();
  // The backend is shared: the test keeps its own pointer so that it can change the answers after
  // the world is built.
  SimWorld world(SimWorld::Options::withConfig([sim](PlatformConfig& c) {
    c.reachabilityProbeHost = "www.example.com";
    platform::Platform::configureBackends([&](platform::PlatformBackends& backends) { backends.reachability = sim; });
  }));
  EXPECT_EQ(probeHostReachabilityFlags(), ReachabilityFlags{kReachable});
  sim->setFlags(ReachabilityFlags{kReachable | ReachabilityFlags::kConnectionRequired});
  auto flags = probeHostReachabilityFlags();
  ASSERT_TRUE(flags);
  EXPECT_TRUE(flags->reachable());
  EXPECT_TRUE(flags->connectionRequired());
  // An answer set for one host wins over the general flags set above, and nullopt makes that
  // answer "none".
  sim->setFlagsForHost("www.example.com", std::nullopt);
  EXPECT_FALSE(probeHostReachabilityFlags());
  // One entry for each of the three probes above, so no answer was reused from an earlier probe,
  // even for the same host.
  EXPECT_EQ(sim->queriedHosts(), std::vector<std::string>(3, "www.example.com"));
}

// The system backend over tables the test writes: nothing is resolved and nothing is sent.
class SystemReachabilityTest : public ::testing::Test {
 protected:
  SystemReachability withTables(const std::string& hosts, const std::string& v4, const std::string& v6) {
    SystemReachability::Files f;
    f.hosts = writeFile(world_.dataDirectory(), "hosts", hosts);
    f.ipv4Routes = writeFile(world_.dataDirectory(), "route", v4);
    f.ipv6Routes = writeFile(world_.dataDirectory(), "ipv6_route", v6);
    return SystemReachability(f);
  }
  SimWorld world_;
};

TEST_F(SystemReachabilityTest, NumericLoopbackHostIsReachableWithoutAnyTable) {
  SystemReachability none(SystemReachability::Files{"/nonexistent/hosts", "/nonexistent/route", "/nonexistent/v6"});
  EXPECT_EQ(none.flagsForHost("127.0.0.1"), ReachabilityFlags{kReachable});
  EXPECT_EQ(none.flagsForHost("127.45.6.7"), ReachabilityFlags{kReachable});
}

TEST_F(SystemReachabilityTest, NamesAreAnsweredFromTheHostsFileOrTheDefaultRoute) {
  // Covers a comment line, tab and space separators, a second name on one line and a trailing
  // comment. The alias is spelled here in another case than in the query below.
  const std::string hosts = "# comment\n127.0.0.1\tlocalhost\n127.0.0.2 probe.test Probe-Alias # note\n";
  const std::string noDefault =
      std::string(kRouteHeader) + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
  const std::string v4Default =
      std::string(kRouteHeader) + "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  const std::string v4DefaultOnLoopback =
      std::string(kRouteHeader) + "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
  // A default route has destination and mask 0, but its flags decide whether it counts: 0001 is
  // up, 0002 gateway and 0200 reject. So 0201 is up yet refuses traffic, and the 0002 further down
  // is a gateway route that is not up.
  const std::string v4RejectDefault =
      std::string(kRouteHeader) + "eth0\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n";
  const std::string v4DefaultDown =
      std::string(kRouteHeader) + "eth0\t00000000\t0100A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
  const std::string zeros(32, '0');
  const std::string v6Default = zeros + " 00 " + zeros +
                                " 00 fe800000000000000000000000000001 00000400 "
                                "00000001 00000000 00000003     eth0\n";
  // Also shaped like a default route, with an all-zero destination and prefix length 00, but its
  // flags include the reject bit 0200 and it sits on lo, so it must not make a host reachable.
  const std::string v6Unreachable =
      zeros + " 00 " + zeros + " 00 " + zeros + " ffffffff 00000001 00000000 00200200       lo\n";
  struct Case {
    const char* name;
    std::string v4;
    std::string v6;
    const char* host;
    std::optional<std::uint32_t> flags;
  };
  const Case cases[] = {
      {"listed name, no default route", noDefault, "", "probe.test", kReachable},
      {"listed alias, any case", noDefault, "", "PROBE-alias", kReachable},
      {"unlisted name, no default route", noDefault, v6Unreachable, "www.example.com", 0u},
      {"unlisted name, IPv4 default route", v4Default, "", "www.example.com", kReachable},
      {"unlisted name, IPv6 default route", noDefault, v6Default, "www.example.com", kReachable},
      {"default route on loopback only", v4DefaultOnLoopback, "", "www.example.com", 0u},
      {"reject default route", v4RejectDefault, "", "www.example.com", 0u},
      {"default route that is down", v4DefaultDown, "", "www.example.com", 0u},
      {"empty host", v4Default, "", "", std::nullopt},
      {"malformed host", v4Default, "", "bad host/name", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = withTables(hosts, c.v4, c.v6);
    auto flags = backend.flagsForHost(c.host);
    if (!c.flags) {
      EXPECT_FALSE(flags);
    } else {
      ASSERT_TRUE(flags);
      EXPECT_EQ(flags->raw, *c.flags);
      EXPECT_FALSE(flags->connectionRequired());
    }
  }
}

}  // namespace
