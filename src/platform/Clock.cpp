#include "platform/Clock.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

#include "platform/Platform.h"

namespace kelto::platform {

Date SystemClock::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

Date now() { return Platform::instance().clock().now(); }

namespace {
bool localTime(Date at, std::tm& out) {
  // tzset re-reads TZ when it changed, so a test or a host that switches zones is honoured.
  static std::mutex m;
  std::time_t t = static_cast<std::time_t>(std::floor(at));
  std::lock_guard<std::mutex> lock(m);
  tzset();
  return localtime_r(&t, &out) != nullptr;
}
}  // namespace

long secondsFromGMT(Date at) {
  std::tm tm{};
  if (!localTime(at, tm)) return 0;
  return tm.tm_gmtoff;
}

int localHour(Date at) {
  std::tm tm{};
  if (!localTime(at, tm)) return 0;
  return tm.tm_hour;
}

}  // namespace kelto::platform
