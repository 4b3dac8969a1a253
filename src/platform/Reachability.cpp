/*
 * Judges whether a host could be reached from the kernel's routes and local files alone.
 * flagsForHost() tries the cheapest certain answer first: a numeric address goes to a route
 * lookup, a name in the hosts file is turned into its address and looked up likewise, and any
 * other valid name depends on a default route in the IPv4 or IPv6 table. reachability() picks the
 * configured backend or the system one, and probeHostReachabilityFlags() asks it about the
 * configured host.
 */
#include "platform/Reachability.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/Platform.h"

namespace kelto::platform {
namespace {

constexpr unsigned kRouteUp = 0x0001;      // RTF_UP
constexpr unsigned kRouteReject = 0x0200;  // RTF_REJECT

struct NumericAddress {
  int family = AF_UNSPEC;
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Takes an address with or without brackets, so [::1] is read as ::1. Nothing is returned for a
// name, which tells flagsForHost() to go on to its other checks.
std::optional<NumericAddress> parseNumeric(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  NumericAddress a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(9);
    a.family = AF_INET;
    a.length = sizeof(sockaddr_in);
    return a;
  }
  // Both address forms are views of the same bytes, so the IPv6 attempt starts from zeroed
  // storage.
  a.storage = {};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(9);
    a.family = AF_INET6;
    a.length = sizeof(sockaddr_in6);
    return a;
  }
  return std::nullopt;
}

// Connecting a UDP socket only looks up the route and picks a source address; no packet is sent.
bool kernelHasRoute(const NumericAddress& address) {
  const int fd = ::socket(address.family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // A family the system cannot open a socket for counts as having no route.
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0;
  ::close(fd);
  return ok;
}

// Checks length and characters only. A single trailing dot passes, as in example.com., but an
// empty label, as in a..b or a leading dot, does not.
bool isHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '-' || c == '_')) return false;
    if (++label > 63) return false;
  }
  return true;
}

std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The first address /etc/hosts lists for the name.
std::optional<std::string> addressFromHostsFile(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string wanted = lowered(name);
  // Drops the root dot, so that example.com. matches an entry written as example.com.
  if (!wanted.empty() && wanted.back() == '.') wanted.pop_back();
  std::string line;
  while (std::getline(in, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string address;
    // Blank lines, and those left empty once the comment is cut off, have no address and are
    // skipped.
    if (!(fields >> address)) continue;
    std::string alias;
    while (fields >> alias) {
      if (lowered(alias) == wanted) return address;
    }
  }
  return std::nullopt;
}

bool usableRoute(unsigned flags, const std::string& interface) {
  // The loopback interface is left out because a route through it leads nowhere beyond this
  // machine.
  return (flags & kRouteUp) && !(flags & kRouteReject) && interface != "lo";
}

bool hasIpv4DefaultRoute(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return false;  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string interface, destination, gateway, flags, refCount, use, metric, mask;
    if (!(fields >> interface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
    // A default route matches every address, so both destination and mask must be zero; a zero
    // destination with another mask covers only part of the range.
    if (destination != "00000000" || mask != "00000000") continue;
    // The table writes its flags in hexadecimal: 0003 has the up bit and passes, while 0201 is up
    // but rejected.
    if (usableRoute(static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16)), interface)) return true;
  }
  return false;
}

bool hasIpv6DefaultRoute(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (in && std::getline(in, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, sourcePrefix, nextHop, metric, refCount, use, flags, interface;
    if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refCount >> use >> flags >>
          interface)) {
      continue;
    }
    // Here the address is 32 hexadecimal digits and the prefix length takes the mask's place, so
    // ::/0 is the default route. This table has no header line to skip.
    if (destination != std::string(32, '0') || prefix != "00") continue;
    if (usableRoute(static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16)), interface)) return true;
  }
  return false;
}

// An unreachable host gets flags of 0, which differs from no answer at all.
ReachabilityFlags flagsFor(bool reachable) { return ReachabilityFlags{reachable ? ReachabilityFlags::kReachable : 0u}; }

}  // namespace

std::optional<ReachabilityFlags> SystemReachability::flagsForHost(const std::string& host) {
  if (auto numeric = parseNumeric(host)) return flagsFor(kernelHasRoute(*numeric));
  if (!isHostName(host)) return std::nullopt;
  if (auto listed = addressFromHostsFile(files_.hosts, host)) {
    // A listed address that does not parse, such as one with a scope suffix, falls through to the
    // default route check.
    if (auto numeric = parseNumeric(*listed)) return flagsFor(kernelHasRoute(*numeric));
  }
  return flagsFor(hasIpv4DefaultRoute(files_.ipv4Routes) || hasIpv6DefaultRoute(files_.ipv6Routes));
}

Reachability& reachability() {
  const auto& configured = Platform::instance().backends().reachability;
  if (configured) return *configured;
  // Never freed, so the returned reference stays usable while the process exits.
  static auto* system = new SystemReachability();
  return *system;
}

std::optional<ReachabilityFlags> probeHostReachabilityFlags() {
  const std::string& host = Platform::instance().config().reachabilityProbeHost;
  if (host.empty()) return std::nullopt;
  return reachability().flagsForHost(host);
}

}  // namespace kelto::platform
