#include "kelto/GpsdSource.h"

#include <gps.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "kelto/FixStreamLocationPlatform.h"
#include "platform/ErrorReporting.h"
#include "platform/Log.h"
#include "platform/Sync.h"

namespace kelto {

using platform::LogLevel;
using platform::logLine;

// Hidden, though GpsdSource is exported: its members name libgps's types, which are no part of the
// library's interface.
struct __attribute__((visibility("hidden"))) GpsdSource::Impl {
  Impl(std::shared_ptr<FixStreamLocationPlatform> p, GpsdOptions o) : platform(std::move(p)), options(std::move(o)) {}

  void run();
  // A connected socket, or -1 with libgps's code for what failed (or when stopping).
  int connect(int& failure);
  bool finishConnect(int fd);
  // Reads one connection until it ends or the source stops; true when it brought a position
  // report, which ends an outage.
  bool read(int fd, bool& outage, bool& warned);
  // True when the report's position was handed to the platform.
  bool handle(const gps_data_t& data);
  void drop(const char* why);
  // Waits the delay, or less when stopping; false when stopping.
  bool pause(double seconds);
  bool stopped() {
    platform::MutexLock lock(&m);
    return stopping;
  }

  std::string where() const { return options.host + ":" + options.port; }

  const std::shared_ptr<FixStreamLocationPlatform> platform;
  const GpsdOptions options;
  platform::Mutex m;
  platform::CondVar cv;
  bool stopping GUARDED_BY(m) = false;
  std::atomic<bool> connected{false};
  std::atomic<std::uint64_t> pushed{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> attempts{0};
  std::chrono::steady_clock::time_point windowStart{};
  int inWindow = 0;
  std::thread thread;
};

bool GpsdSource::Impl::pause(double seconds) {
  platform::MutexLock lock(&m);
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  while (!stopping && cv.waitUntil(m, deadline)) {
  }
  return !stopping;
}

namespace {

// A host that drops the handshake would hold a plain connect for the kernel's two minutes.
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// How soon a stop is noticed while connecting or reading.
constexpr int kPollMilliseconds = 100;
// Longer than any report gpsd writes: what has no end of line by then is not gpsd's.
constexpr std::size_t kLongestLine = 16 * 1024;

// Said where a host looks first, beside the error line in the log.
void warn(const std::string& message) {
  const std::string line = "KeltoSdk warning: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

bool GpsdSource::Impl::finishConnect(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  for (;;) {
    if (stopped()) return false;
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, kPollMilliseconds);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) {
      int error = 0;
      socklen_t length = sizeof error;
      return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

int GpsdSource::Impl::connect(int& failure) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int looked = getaddrinfo(options.host.c_str(), options.port.c_str(), &hints, &found);
  if (looked != 0) {
    failure = looked == EAI_SERVICE ? NL_NOSERVICE : NL_NOHOST;
    return -1;
  }
  failure = NL_NOCONNECT;
  int connectedFd = -1;
  for (const addrinfo* a = found; a != nullptr && connectedFd < 0 && !stopped(); a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      failure = NL_NOSOCK;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || (errno == EINPROGRESS && finishConnect(fd))) {
      connectedFd = fd;
    } else {
      close(fd);
      failure = NL_NOCONNECT;
    }
  }
  freeaddrinfo(found);
  return connectedFd;
}

void GpsdSource::Impl::run() {
  // Asks for JSON reports; sent without SIGPIPE, so a gpsd that has just gone away never ends the
  // host process.
  static constexpr std::string_view kWatch = "?WATCH={\"enable\":true,\"json\":true};\n";
  double delay = options.firstRetryDelay;
  // An outage has been logged; and said on standard error.
  bool outage = false;
  bool warned = false;
  for (;;) {
    if (stopped()) return;
    ++attempts;
    int failure = 0;
    const int fd = connect(failure);
    if (fd < 0) {
      if (stopped()) return;
      const std::string why =
          "cannot reach gpsd at " + where() + " (" + gps_errstr(failure) + "); retrying until it answers";
      if (!outage) {
        logLine(LogLevel::Error, "GpsdSource : " + why);
        outage = true;
      }
      if (!warned) {
        warn(why);
        warned = true;
      }
      if (!pause(delay)) return;
      delay = std::min(delay * 2.0, options.maxRetryDelay);
      continue;
    }
    const bool watching = send(fd, kWatch.data(), kWatch.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kWatch.size());
    connected = watching;
    // gpsd counts as back once it has reported a position: one that accepts, greets and hangs up
    // is still the same outage, retried at the growing delay.
    const bool reported = watching && read(fd, outage, warned);
    connected = false;
    close(fd);
    if (stopped()) return;
    if (reported) {
      logLine(LogLevel::Error, "GpsdSource : lost gpsd at " + where() + "; reconnecting");
      outage = true;
      delay = options.firstRetryDelay;
    } else {
      if (!outage) {
        logLine(LogLevel::Error, "GpsdSource : gpsd at " + where() + " hung up at once; retrying until it answers");
        outage = true;
      }
      delay = std::min(delay * 2.0, options.maxRetryDelay);
    }
    if (!pause(delay)) return;
  }
}

bool GpsdSource::Impl::read(int fd, bool& outage, bool& warned) {
  gps_data_t data;
  std::memset(&data, 0, sizeof data);
  bool reported = false;
  std::string pending;
  char chunk[4096];
  for (;;) {
    if (stopped()) return reported;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, kPollMilliseconds);
    if (ready < 0 && errno != EINTR) return reported;
    if (ready <= 0) continue;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) return reported;  // gpsd hung up
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return reported;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t begin = 0;
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', begin)) {
      if (end - begin > kLongestLine) return reported;
      std::string line = pending.substr(begin, end - begin);
      begin = end + 1;
      if (stopped()) return reported;
      // Only the line's own text tells its class: libgps leaves the fields of earlier reports set,
      // so a sky view after a position would otherwise read as that position again. A line it
      // cannot parse changes nothing.
      gps_unpack(line.data(), &data);
      if (!line.starts_with(R"({"class":"TPV")") || !handle(data) || reported) continue;
      reported = true;
      if (outage) logLine(LogLevel::Info, "GpsdSource : reading gpsd at " + where() + " again");
      outage = false;
      warned = false;
    }
    pending.erase(0, begin);
    if (pending.size() > kLongestLine) return reported;
  }
}

void GpsdSource::Impl::drop(const char* why) {
  const std::uint64_t n = ++dropped;
  if (std::has_single_bit(n)) {
    logLine(LogLevel::Warning,
            std::string("GpsdSource : dropped a report: ") + why + " (" + std::to_string(n) + " dropped so far)");
  }
}

bool GpsdSource::Impl::handle(const gps_data_t& data) {
  // Only position reports: sky views, versions and device lists carry no fix.
  constexpr gps_mask_t kPosition = MODE_SET | LATLON_SET | TIME_SET;
  if ((data.set & kPosition) != kPosition) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - windowStart >= std::chrono::seconds(1)) {
    windowStart = now;
    inWindow = 0;
  }
  if (++inWindow > options.maxReportsPerSecond) {
    drop("more reports in one second than allowed");
    return false;
  }
  const gps_fix_t& f = data.fix;
  if (f.mode < MODE_2D) {
    drop("no 2D or 3D fix");
    return false;
  }
  double accuracy = f.eph;
  if (!std::isfinite(accuracy)) accuracy = std::hypot(f.epx, f.epy);
  if (!std::isfinite(accuracy)) {
    drop("no horizontal error estimate");
    return false;
  }

  PlatformPosition fix;
  fix.coordinate = {f.latitude, f.longitude};
  fix.timestamp = static_cast<double>(f.time.tv_sec) + static_cast<double>(f.time.tv_nsec) / 1e9;
  fix.horizontalAccuracy = accuracy;
  if (f.mode >= MODE_3D && std::isfinite(f.altMSL)) {
    fix.altitude = f.altMSL;
    fix.verticalAccuracy = std::isfinite(f.epv) ? f.epv : -1.0;
  }
  fix.course = std::isfinite(f.track) ? f.track : -1.0;
  fix.speed = std::isfinite(f.speed) ? f.speed : -1.0;
  // The platform judges the values themselves (and counts what it refuses).
  platform->pushFix(fix);
  ++pushed;
  return true;
}

std::unique_ptr<GpsdSource> GpsdSource::start(std::shared_ptr<FixStreamLocationPlatform> platform, GpsdOptions options,
                                              KeltoSdkErrorPointer* errorPtr) {
  if (!platform) {
    reportError(errorPtr, "A fix-stream platform must be given");
    return nullptr;
  }
  // Longer delays would overflow the clock's wait, which then returns at once.
  constexpr double kLongestDelay = 24 * 3600.0;
  const bool delays = std::isfinite(options.firstRetryDelay) && options.firstRetryDelay > 0.0 &&
                      options.maxRetryDelay >= options.firstRetryDelay && options.maxRetryDelay <= kLongestDelay;
  if (options.host.empty() || options.port.empty() || !delays || options.maxReportsPerSecond <= 0) {
    reportError(errorPtr,
                "The gpsd options must name a host and port, positive delays of a day at most and a positive rate");
    return nullptr;
  }
  auto impl = std::make_unique<Impl>(std::move(platform), std::move(options));
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<GpsdSource>(new GpsdSource(std::move(impl)));
}

GpsdSource::GpsdSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GpsdSource::~GpsdSource() {
  {
    platform::MutexLock lock(&impl_->m);
    impl_->stopping = true;
  }
  impl_->cv.notifyAll();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool GpsdSource::connected() const { return impl_->connected; }
std::uint64_t GpsdSource::fixesPushed() const { return impl_->pushed; }
std::uint64_t GpsdSource::reportsDropped() const { return impl_->dropped; }
std::uint64_t GpsdSource::connectionAttempts() const { return impl_->attempts; }

}  // namespace kelto
