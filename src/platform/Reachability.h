#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelto::platform {

// Reachability flags of a host. The bit values are fixed (reachable 2, connection required 4), so
// logged values keep their meaning.
struct ReachabilityFlags {
  static constexpr std::uint32_t kTransientConnection = 1u << 0;
  static constexpr std::uint32_t kReachable = 1u << 1;
  static constexpr std::uint32_t kConnectionRequired = 1u << 2;
  static constexpr std::uint32_t kIsWWAN = 1u << 18;

  std::uint32_t raw = 0;

  bool contains(std::uint32_t flag) const { return (raw & flag) == flag; }
  bool reachable() const { return contains(kReachable); }
  bool connectionRequired() const { return contains(kConnectionRequired); }

  friend bool operator==(ReachabilityFlags a, ReachabilityFlags b) { return a.raw == b.raw; }
};

// Answers, synchronously and without sending anything, whether a host could be reached now.
class Reachability {
 public:
  virtual ~Reachability() = default;
  // The host's flags; nothing when no answer can be made for that host (an empty or malformed
  // name, or a backend that cannot read the system's state).
  virtual std::optional<ReachabilityFlags> flagsForHost(const std::string& host) = 0;
};

// The Linux backend. It sends no packet and never asks DNS:
// - a numeric IPv4 or IPv6 host is reachable when the kernel has a route to it: a UDP socket is
//   connected to it (a route lookup, nothing goes on the wire) and closed again;
// - a name listed in /etc/hosts is checked as its first listed address;
// - any other well-formed name is reachable when the routing table holds a usable default route
//   (IPv4 or IPv6, up, not a reject route, not through the loopback interface): resolving it
//   would need DNS, and a default route is what a real lookup and connection would use.
// No flag but kReachable is ever set: Linux has no on-demand connections.
class SystemReachability : public Reachability {
 public:
  // The files are parameters so that tests can hand in their own tables.
  struct Files {
    std::string hosts = "/etc/hosts";
    std::string ipv4Routes = "/proc/net/route";
    std::string ipv6Routes = "/proc/net/ipv6_route";
  };

  SystemReachability() = default;
  explicit SystemReachability(Files files) : files_(std::move(files)) {}

  std::optional<ReachabilityFlags> flagsForHost(const std::string& host) override;

 private:
  Files files_;
};

// The installed backend: the configuration's, or the system one.
Reachability& reachability();

// The flags of the configured probe host (PlatformConfig::reachabilityProbeHost). Nothing when no
// probe host is configured: there is no real default, so the network then counts as unknown.
std::optional<ReachabilityFlags> probeHostReachabilityFlags();

}  // namespace kelto::platform
