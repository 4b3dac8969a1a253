#include "platform/Clock.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <cmath>
#include <ctime>
#include <mutex>

#include "platform/Platform.h"
#include "platform/Sync.h"

namespace kelto::platform {

Date SystemClock::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

Date now() { return Platform::instance().clock().now(); }

namespace {

constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The C library's zone state is process-wide: tzset and localtime_r are only called under this.
Mutex& zoneMutex() {
  static auto* m = new Mutex;
  return *m;
}

std::optional<long> offsetFromLibrary(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm.tm_gmtoff;
}

// The offset is constant between the zone's transitions, so it is kept per hour of UTC, for the
// hours whose first and last second have the same offset (no transition falls inside them; two
// within one hour never happen). Each thread keeps its own few hours, so the usual call takes no
// lock and asks nothing of the system. The cache starts over when TZ is no longer the text it was
// made for, and at least once a second, so that a change of the system zone (or of the zone files)
// is seen within a second.
struct ZoneCache {
  struct Entry {
    std::int64_t hour = 0;
    long offset = 0;
    bool valid = false;
  };
  bool hasZone = false;
  bool zoneSet = false;
  std::string zone;
  std::int64_t second = 0;
  std::array<Entry, 4> entries{};

  void clear() {
    for (auto& entry : entries) entry.valid = false;
  }

  void revalidate() {
    const char* tz = std::getenv("TZ");
    const bool set = tz != nullptr;
    if (!hasZone || set != zoneSet || (set && zone != tz)) {
      hasZone = true;
      zoneSet = set;
      zone = set ? tz : "";
      clear();
    }
    using namespace std::chrono;
    const std::int64_t nowSecond = duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
    if (nowSecond != second) {
      second = nowSecond;
      clear();
    }
  }
};

thread_local ZoneCache tZoneCache;

std::optional<long> offsetAt(Date at) {
  if (!std::isfinite(at) || std::fabs(at) > 1e15) return std::nullopt;
  const auto t = static_cast<std::int64_t>(std::floor(at));
  ZoneCache& cache = tZoneCache;
  cache.revalidate();
  const std::int64_t hour = floorDiv(t, kSecondsPerHour);
  auto& entry = cache.entries[static_cast<std::size_t>(hour & 3)];
  if (entry.valid && entry.hour == hour) return entry.offset;

  std::optional<long> offset, first, last;
  {
    MutexLock lock(&zoneMutex());
    // tzset re-reads TZ when it changed, so a test or a host that switches zones is honoured.
    tzset();
    offset = offsetFromLibrary(static_cast<std::time_t>(t));
    first = offsetFromLibrary(static_cast<std::time_t>(hour * kSecondsPerHour));
    last = offsetFromLibrary(static_cast<std::time_t>(hour * kSecondsPerHour + kSecondsPerHour - 1));
  }
  if (offset && first == offset && last == offset) {
    entry.hour = hour;
    entry.offset = *offset;
    entry.valid = true;
  }
  return offset;
}

}  // namespace

long secondsFromGMT(Date at) { return offsetAt(at).value_or(0); }

int localHour(Date at) {
  const auto offset = offsetAt(at);
  if (!offset) return 0;
  const std::int64_t local = static_cast<std::int64_t>(std::floor(at)) + *offset;
  const std::int64_t secondOfDay = local - floorDiv(local, kSecondsPerDay) * kSecondsPerDay;
  return static_cast<int>(secondOfDay / kSecondsPerHour);
}

}  // namespace kelto::platform
