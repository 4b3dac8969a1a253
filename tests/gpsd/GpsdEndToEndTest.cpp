// A real gpsd, reading NMEA sentences from a pseudo-terminal, feeds the fix-stream platform through
// the gpsd source; a geofence recipe's enter and exit fire through the public API. gpsd and the
// stream run on real time; the library's clock is the scenario's virtual one, moved to each fix's
// date before the fix is written, so its two-minute location pull after an arrival takes no time.

#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "GeofenceRecipes.h"
#include "kelto/FixStreamLocationPlatform.h"
#include "kelto/GpsdSource.h"
#include "support/FixTracks.h"
#include "support/RealTimeWait.h"

namespace kelto::scenario {
namespace {

constexpr const char* kGpsd = "/usr/sbin/gpsd";

std::string withChecksum(const std::string& body) {
  unsigned char sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// "ddmm.mmmmm,N" for a latitude, "dddmm.mmmmm,E" for a longitude.
std::string nmeaAngle(double degrees, bool latitude) {
  const double magnitude = std::fabs(degrees);
  const int whole = static_cast<int>(magnitude);
  char out[32];
  std::snprintf(out, sizeof out, latitude ? "%02d%08.5f,%c" : "%03d%08.5f,%c", whole, (magnitude - whole) * 60.0,
                latitude ? (degrees < 0 ? 'S' : 'N') : (degrees < 0 ? 'W' : 'E'));
  return out;
}

// One fix as gpsd reads it from a receiver: a GGA (position, quality, HDOP) and an RMC (date).
std::string nmeaFix(const PlatformPosition& fix) {
  const std::time_t seconds = static_cast<std::time_t>(fix.timestamp);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char time[32], date[32];
  std::snprintf(time, sizeof time, "%02d%02d%02d.00", utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::snprintf(date, sizeof date, "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
  const std::string lat = nmeaAngle(fix.coordinate.latitude, true);
  const std::string lon = nmeaAngle(fix.coordinate.longitude, false);
  return withChecksum("GPGGA," + std::string(time) + "," + lat + "," + lon + ",1,09,0.9,34.0,M,47.0,M,,") +
         withChecksum("GPRMC," + std::string(time) + ",A," + lat + "," + lon + ",0.0,0.0," + date + ",,,A");
}

int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  close(fd);
  return ntohs(address.sin_port);
}

// gpsd in the foreground on a pseudo-terminal; killed and reaped when this goes.
class GpsdOnTerminal {
 public:
  bool start(int port) {
    char name[256];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return false;
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    const std::string portText = std::to_string(port);
    pid_ = fork();
    if (pid_ == 0) {
      // Should the test die without its destructors, gpsd goes with it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execl(kGpsd, kGpsd, "-N", "-n", "-b", "-S", portText.c_str(), name, static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid_ > 0;
  }
  bool write(const std::string& text) {
    return ::write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  ~GpsdOnTerminal() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5.0)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

 private:
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
};

std::shared_ptr<FixStreamLocationPlatform>& fixStream() {
  static auto* platform = new std::shared_ptr<FixStreamLocationPlatform>(FixStreamLocationPlatform::create());
  return *platform;
}

ScenarioOptions gpsdOptions() {
  ScenarioOptions options;
  options.configure = [](PlatformConfig& config) { config.locationPlatform = fixStream(); };
  return options;
}

class GpsdEndToEnd : public GeofenceScenario {
 protected:
  GpsdEndToEnd() : GeofenceScenario(gpsdOptions()) {}
};

TEST_F(GpsdEndToEnd, AGeofenceRecipeEntersAndExitsOnPositionsFromGpsd) {
  ASSERT_TRUE(std::filesystem::exists(kGpsd)) << kGpsd << " is missing: scripts/setup installs gpsd";
  auto enter = delegate(), exit = delegate();
  const auto testing = Cooldown::create(1, CooldownTimeUnit::Testing);
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("enter", TransitionType::Enter, testing), enter));
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("exit", TransitionType::Exit, testing), exit));
  settle();

  const int port = freeLoopbackPort();
  ASSERT_GT(port, 0);
  GpsdOnTerminal gpsd;
  ASSERT_TRUE(gpsd.start(port));
  GpsdOptions options;
  options.host = "127.0.0.1";
  options.port = std::to_string(port);
  options.firstRetryDelay = 0.05;
  options.maxRetryDelay = 0.2;
  options.maxReportsPerSecond = 1000;
  auto source = GpsdSource::start(fixStream(), options);
  ASSERT_TRUE(source);
  ASSERT_TRUE(waitFor([&] { return source->connected(); }, 10.0)) << "gpsd never accepted the connection";

  // gpsd settles on the receiver's sentences over its first cycles: fixes before the track, until
  // one is reported.
  const PlatformCoordinate west = testing::TrackBuilder::offset({kLat, kLon}, -2000, 0);
  for (int k = 0; k < 5 && source->fixesPushed() == 0; ++k) {
    ASSERT_TRUE(gpsd.write(nmeaFix(PlatformPosition{west, now() - 10 + k, 5.0})));
    waitFor([&] { return source->fixesPushed() > 0; }, 1.0);
  }
  ASSERT_GT(source->fixesPushed(), 0u) << "gpsd reported none of its first fixes";
  const std::uint64_t before = source->fixesPushed();

  // From 2 km west of the geofence: a drive in, ten minutes inside, a drive out.
  testing::TrackBuilder track(west, now() + 10);
  track.move(2000, 0, 14, 10, 0, 5).stay(600, 10, 5, 5).move(3000, 0, 14, 10, 0, 5);
  const auto& fixes = track.fixes();
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    advanceTo(fixes[i].timestamp);
    ASSERT_TRUE(gpsd.write(nmeaFix(fixes[i])));
    ASSERT_TRUE(waitFor([&] { return source->fixesPushed() >= before + i + 1; }, 10.0))
        << "gpsd reported " << source->fixesPushed() - before << " of the first " << i + 1 << " fixes";
    settle();
  }

  EXPECT_EQ(fixStream()->refusedFixCount(), 0u);
  EXPECT_EQ(source->reportsDropped(), 0u);
  ASSERT_EQ(enter->count(), 1u);
  ASSERT_EQ(exit->count(), 1u);
  EXPECT_EQ(enter->calls()[0].args->triggersFired()[0]->places()[0]->description(), "g1");
  EXPECT_EQ(exit->calls()[0].args->triggersFired()[0]->places()[0]->description(), "g1");
  EXPECT_LT(enter->calls()[0].virtualTime, exit->calls()[0].virtualTime);
}

}  // namespace
}  // namespace kelto::scenario
