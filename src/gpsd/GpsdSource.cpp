#include "kelto/GpsdSource.h"

#include <gps.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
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
  // Reads one connection until it ends or the source stops; true when gpsd said anything.
  bool read(gps_data_t& data, bool outage);
  void handle(const gps_data_t& data);
  void drop(const char* why);
  // Waits the delay, or less when stopping; false when stopping.
  bool pause(double seconds);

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
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  while (!stopping && cv.waitUntil(m, deadline)) {
  }
  return !stopping;
}

namespace {

// libgps writes to its socket with plain write(2): a gpsd that has just gone away would raise
// SIGPIPE, which ends the host process. Blocked on this thread, the write fails with EPIPE instead;
// the pending signal is taken off again so it never reaches anyone.
void blockBrokenPipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
void discardBrokenPipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  const timespec none{0, 0};
  while (sigtimedwait(&set, nullptr, &none) == SIGPIPE) {
  }
}

}  // namespace

void GpsdSource::Impl::run() {
  blockBrokenPipe();
  double delay = options.firstRetryDelay;
  bool outage = false;
  for (;;) {
    {
      platform::MutexLock lock(&m);
      if (stopping) return;
    }
    gps_data_t data;
    std::memset(&data, 0, sizeof data);
    ++attempts;
    if (gps_open(options.host.c_str(), options.port.c_str(), &data) != 0) {
      if (!outage) {
        logLine(LogLevel::Error, "GpsdSource : cannot reach gpsd at " + where() + " (" + gps_errstr(errno) +
                                     "); retrying until it answers");
        outage = true;
      }
      if (!pause(delay)) return;
      delay = std::min(delay * 2.0, options.maxRetryDelay);
      continue;
    }
    const bool watching = gps_stream(&data, WATCH_ENABLE | WATCH_JSON, nullptr) == 0;
    discardBrokenPipe();
    connected = watching;
    // gpsd counts as back once it has said something: one that accepts and hangs up at once is
    // still the same outage, retried at the growing delay.
    const bool heard = watching && read(data, outage);
    connected = false;
    // Closing is enough for gpsd to stop the watch; nothing is written to a socket that may be dead.
    gps_close(&data);
    {
      platform::MutexLock lock(&m);
      if (stopping) return;
    }
    if (heard) {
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

bool GpsdSource::Impl::read(gps_data_t& data, bool outage) {
  constexpr int kPollMicroseconds = 100000;  // how soon a stop is noticed
  bool heard = false;
  for (;;) {
    {
      platform::MutexLock lock(&m);
      if (stopping) return heard;
    }
    if (!gps_waiting(&data, kPollMicroseconds)) {
      if (errno != 0 && errno != EINTR && errno != EAGAIN) return heard;
      continue;
    }
    errno = 0;
    // The report's own text tells its class: libgps leaves the fields of earlier reports set, so
    // a sky view after a position would otherwise read as that position again.
    char message[64] = {};
    if (gps_read(&data, message, sizeof message) < 0) return heard;  // the connection ended (or was unreadable)
    if (!heard && outage) logLine(LogLevel::Info, "GpsdSource : reading gpsd at " + where() + " again");
    heard = true;
    if (std::string_view(message).starts_with(R"({"class":"TPV")")) handle(data);
  }
}

void GpsdSource::Impl::drop(const char* why) {
  const std::uint64_t n = ++dropped;
  if (std::has_single_bit(n)) {
    logLine(LogLevel::Warning, std::string("GpsdSource : dropped a report: ") + why + " (" + std::to_string(n) +
                                   " dropped so far)");
  }
}

void GpsdSource::Impl::handle(const gps_data_t& data) {
  // Only position reports: sky views, versions and device lists carry no fix.
  constexpr gps_mask_t kPosition = MODE_SET | LATLON_SET | TIME_SET;
  if ((data.set & kPosition) != kPosition) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - windowStart >= std::chrono::seconds(1)) {
    windowStart = now;
    inWindow = 0;
  }
  if (++inWindow > options.maxReportsPerSecond) return drop("more reports in one second than allowed");
  const gps_fix_t& f = data.fix;
  if (f.mode < MODE_2D) return drop("no 2D or 3D fix");
  double accuracy = f.eph;
  if (!std::isfinite(accuracy)) accuracy = std::hypot(f.epx, f.epy);
  if (!std::isfinite(accuracy)) return drop("no horizontal error estimate");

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
}

std::unique_ptr<GpsdSource> GpsdSource::start(std::shared_ptr<FixStreamLocationPlatform> platform,
                                              GpsdOptions options, KeltoSdkErrorPointer* errorPtr) {
  if (!platform) {
    reportError(errorPtr, "A fix-stream platform must be given");
    return nullptr;
  }
  const bool delays = std::isfinite(options.firstRetryDelay) && options.firstRetryDelay > 0.0 &&
                      std::isfinite(options.maxRetryDelay) && options.maxRetryDelay >= options.firstRetryDelay;
  if (options.host.empty() || options.port.empty() || !delays || options.maxReportsPerSecond <= 0) {
    reportError(errorPtr, "The gpsd options must name a host and port, positive delays and a positive rate");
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
