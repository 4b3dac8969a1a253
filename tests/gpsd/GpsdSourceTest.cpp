// The gpsd source against a stand-in gpsd on loopback that sends what a real one never should:
// garbage, a huge line, a flood; and that goes away and comes back.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelto/FixStreamLocationPlatform.h"
#include "kelto/GpsdSource.h"
#include "kelto/KeltoSdkError.h"
#include "platform/Log.h"
#include "support/RealTimeWait.h"

namespace kelto {
namespace {

// Listens on a loopback port; each accepted client gets gpsd's greeting and then whatever the test
// sends, until the test drops it.
class FakeGpsd {
 public:
  // On the first bind port_ is still 0, so the kernel picks a free port. getsockname reads the
  // number back into port_, and later listenAgain calls bind that same number.
  FakeGpsd() {
    listenAgain();  // port 0: any free one
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~FakeGpsd() {
    dropClient();
    if (listener_ >= 0) close(listener_);
  }
  int port() const { return port_; }

  // Waits (bounded) for a client and greets it.
  bool accept() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    client_ = ::accept(listener_, nullptr, nullptr);
    return client_ >= 0 &&
           send("{\"class\":\"VERSION\",\"release\":\"3.22\",\"rev\":\"3.22\",\"proto_major\":3,\"proto_minor\":14}\n");
  }
  bool send(const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(client_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  void dropClient() {
    if (client_ >= 0) close(client_);
    client_ = -1;
  }
  // Stops listening: connecting is refused until listenAgain.
  void stopListening() {
    close(listener_);
    listener_ = -1;
  }
  bool listenAgain() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    return bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener_, 4) == 0;
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
};

// Listens but never accepts, with its backlog already full: a connect to it hangs, as one to a
// host that drops the handshake does.
class NeverAcceptingServer {
 public:
  NeverAcceptingServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // Connections the kernel completes fill the backlog; the first one left hanging shows it full.
    for (int i = 0; i < 16 && !full_; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      fillers_.push_back(fd);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
      pollfd p{fd, POLLOUT, 0};
      full_ = errno == EINPROGRESS && poll(&p, 1, 200) == 0;
    }
  }
  ~NeverAcceptingServer() {
    for (int fd : fillers_) close(fd);
    if (listener_ >= 0) close(listener_);
  }
  bool full() const { return full_; }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  bool full_ = false;
  std::vector<int> fillers_;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A report's date as gpsd writes it, `second` seconds after a moment two minutes before the test
// began: current on the platform's clock, the real one here, and in order.
std::string reportTime(int second) {
  static const std::time_t start = std::time(nullptr) - 120;
  const std::time_t at = start + second;
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

// One report line with mode 3. std::to_string writes six decimals, so 52.52 goes out as 52.520000.
// An empty extra leaves out eph, which gives a fix without an error estimate.
std::string tpv(double latitude, const std::string& time, const std::string& extra = ",\"eph\":12.0") {
  return "{\"class\":\"TPV\",\"device\":\"/dev/ttyX\",\"mode\":3,\"time\":\"" + time +
         "\",\"lat\":" + std::to_string(latitude) + ",\"lon\":13.405" + extra + "}\n";
}

class GpsdSourceTest : public ::testing::Test {
 protected:
  GpsdSourceTest() {
    // Lines can be logged while the test thread is reading them through lines(), so both sides
    // take m_.
    platform::setLineSink([this](platform::LogLevel, std::string_view text) {
      std::lock_guard<std::mutex> lock(m_);
      lines_.emplace_back(text);
    });
  }
  // Removes the sink while m_ and lines_ still exist, because the lambda holds a bare this.
  // Sources are locals of the test bodies and are already gone by then.
  ~GpsdSourceTest() override { platform::setLineSink(nullptr); }

  // Returns copies of the matching lines, so the caller can count them without the lock while
  // logging goes on.
  std::vector<std::string> lines(const std::string& containing) {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (l.find(containing) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  // The short retry delays let the reconnection tests see several attempts well inside their
  // waits. A test that is not about the rate keeps the default of 50, far more reports than it
  // sends.
  std::unique_ptr<GpsdSource> start(int port, int rate = 50) {
    GpsdOptions options;
    options.host = "127.0.0.1";
    options.port = std::to_string(port);
    options.firstRetryDelay = 0.02;
    options.maxRetryDelay = 0.1;
    options.maxReportsPerSecond = rate;
    return GpsdSource::start(platform_, options);
  }

  // The reports carry fixed dates of their own against the system clock: none is too old.
  static FixStreamSettings acceptingAnyPastDate() {
    FixStreamSettings settings;
    settings.maxSecondsBehind = 1e12;
    return settings;
  }
  std::shared_ptr<FixStreamLocationPlatform> platform_ = FixStreamLocationPlatform::create(acceptingAnyPastDate());

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

TEST_F(GpsdSourceTest, ReportsWithoutAUsablePositionAreDroppedAndTheStreamGoesOn) {
  FakeGpsd gpsd;
  auto source = start(gpsd.port());
  ASSERT_TRUE(source);
  ASSERT_TRUE(gpsd.accept());
  ASSERT_TRUE(gpsd.send(tpv(52.52, reportTime(0))));
  ASSERT_TRUE(waitFor([&] { return source->fixesPushed() == 1; }, 5.0));
  // Sky views and no-fix reports carry no position; a 2D/3D fix without an error estimate is dropped.
  ASSERT_TRUE(gpsd.send("{\"class\":\"SKY\",\"device\":\"/dev/ttyX\",\"satellites\":[]}\n"));
  ASSERT_TRUE(
      gpsd.send("{\"class\":\"TPV\",\"device\":\"/dev/ttyX\",\"mode\":1,\"time\":\"" + reportTime(1) + "\"}\n"));
  ASSERT_TRUE(gpsd.send(tpv(52.52, reportTime(2), "")));
  ASSERT_TRUE(gpsd.send(tpv(52.52, reportTime(3))));
  ASSERT_TRUE(waitFor([&] { return source->fixesPushed() == 2; }, 5.0));
  EXPECT_EQ(source->reportsDropped(), 1u);
  EXPECT_EQ(lines("GpsdSource : dropped a report: no horizontal error estimate (1 dropped so far)").size(), 1u);
  EXPECT_EQ(platform_->acceptedFixCount(), 2u);
}

TEST_F(GpsdSourceTest, GarbageAndHugeLinesNeverStopTheStream) {
  FakeGpsd gpsd;
  auto source = start(gpsd.port());
  ASSERT_TRUE(source);
  ASSERT_TRUE(gpsd.accept());
  ASSERT_TRUE(gpsd.send("not json at all\n"));
  ASSERT_TRUE(gpsd.send("{\"class\":\"TPV\",\"mode\":3,\"lat\":\n"));
  ASSERT_TRUE(gpsd.send("{\"class\":\"TPV\",\"mode\":3,\"time\":\"" + reportTime(0) +
                        "\",\"lat\":1e999,\"lon\":13.4,\"eph\":5}\n"));
  ASSERT_TRUE(gpsd.send("{\"class\":\"TPV\",\"device\":\"" + std::string(200000, 'x') + "\"}\n"));
  // What libgps cannot read at all ends the connection; the source then reconnects, and the next
  // good report arrives either way.
  const bool sent = gpsd.send(tpv(52.52, reportTime(1)));
  if (!sent || !waitFor([&] { return platform_->acceptedFixCount() > 0; }, 2.0)) {
    gpsd.dropClient();
    ASSERT_TRUE(gpsd.accept());
    ASSERT_TRUE(gpsd.send(tpv(52.52, reportTime(2))));
    ASSERT_TRUE(waitFor([&] { return platform_->acceptedFixCount() > 0; }, 5.0));
  }
  EXPECT_EQ(platform_->acceptedFixCount(), 1u);
  // The infinite latitude reaches the platform, which refuses it.
  EXPECT_EQ(platform_->refusedFixCount(), 1u);
}

TEST_F(GpsdSourceTest, AFloodBeyondTheRateIsDroppedAndCounted) {
  FakeGpsd gpsd;
  auto source = start(gpsd.port(), 20);
  ASSERT_TRUE(source);
  ASSERT_TRUE(gpsd.accept());
  std::string flood;
  for (int i = 0; i < 100; ++i) {
    flood += tpv(52.52, reportTime(i));
  }
  ASSERT_TRUE(gpsd.send(flood));
  ASSERT_TRUE(waitFor([&] { return source->fixesPushed() + source->reportsDropped() == 100; }, 5.0));
  // All 100 arrive within one second: the first 20 pass (a slow machine may open a second window).
  EXPECT_GE(source->fixesPushed(), 20u);
  EXPECT_LE(source->fixesPushed(), 40u);
  EXPECT_FALSE(
      lines("GpsdSource : dropped a report: more reports in one second than allowed (1 dropped so far)").empty());
}

TEST_F(GpsdSourceTest, AnOutageIsOneErrorLineAndReadingResumesWhenGpsdIsBack) {
  FakeGpsd gpsd;
  auto source = start(gpsd.port());
  ASSERT_TRUE(source);
  ASSERT_TRUE(gpsd.accept());
  ASSERT_TRUE(gpsd.send(tpv(52.52, reportTime(0))));
  ASSERT_TRUE(waitFor([&] { return source->fixesPushed() == 1; }, 5.0));

  // gpsd goes away: the source retries against the closed port, and says so once.
  gpsd.dropClient();
  gpsd.stopListening();
  ASSERT_TRUE(waitFor([&] { return !source->connected(); }, 5.0));
  const std::uint64_t attempts = source->connectionAttempts();
  ASSERT_TRUE(waitFor([&] { return source->connectionAttempts() >= attempts + 3; }, 5.0));
  EXPECT_EQ(lines("GpsdSource : lost gpsd at 127.0.0.1:" + std::to_string(gpsd.port()) + "; reconnecting").size(), 1u);
  EXPECT_TRUE(lines("GpsdSource : cannot reach").empty());
  EXPECT_EQ(source->fixesPushed(), 1u);  // nothing made up meanwhile

  // Back on the same port: reading resumes.
  ASSERT_TRUE(gpsd.listenAgain());
  ASSERT_TRUE(gpsd.accept());
  ASSERT_TRUE(gpsd.send(tpv(52.52, reportTime(5))));
  ASSERT_TRUE(waitFor([&] { return source->fixesPushed() == 2; }, 5.0));
  EXPECT_EQ(lines("GpsdSource : reading gpsd at").size(), 1u);
  EXPECT_EQ(lines("GpsdSource : lost gpsd").size(), 1u);
}

TEST_F(GpsdSourceTest, GpsdNotThereAtTheStartIsOneErrorLine) {
  FakeGpsd gpsd;
  // The constructor has already bound a free port, so closing the listener leaves a known port
  // number on which nothing listens.
  gpsd.stopListening();
  auto source = start(gpsd.port());
  // An unreachable gpsd is not a refusal: start still returns a source, which keeps trying.
  ASSERT_TRUE(source);
  ASSERT_TRUE(waitFor([&] { return source->connectionAttempts() >= 3; }, 5.0));
  EXPECT_EQ(lines("GpsdSource : cannot reach gpsd at 127.0.0.1:" + std::to_string(gpsd.port())).size(), 1u);
  EXPECT_FALSE(source->connected());
}

TEST_F(GpsdSourceTest, CannotReachGpsdIsSaidOnStandardErrorOncePerOutageAndTheRecoveryInTheLog) {
  FakeGpsd gpsd;
  gpsd.stopListening();
  const std::string where = "127.0.0.1:" + std::to_string(gpsd.port());
  const std::string warning = "KeltoSdk warning: cannot reach gpsd at " + where +
                              " (can't connect to host/port pair); retrying until it answers\n";
  ::testing::internal::CaptureStderr();
  auto source = start(gpsd.port());
  ASSERT_TRUE(source);
  ASSERT_TRUE(waitFor([&] { return source->connectionAttempts() >= 3; }, 5.0));

  // Back: the outage ends with the first position, which the log says.
  ASSERT_TRUE(gpsd.listenAgain());
  ASSERT_TRUE(gpsd.accept());
  ASSERT_TRUE(gpsd.send(tpv(52.52, reportTime(0))));
  ASSERT_TRUE(waitFor([&] { return source->fixesPushed() == 1; }, 5.0));
  EXPECT_EQ(lines("GpsdSource : reading gpsd at " + where + " again").size(), 1u);

  // Away again: a new outage, said again.
  gpsd.dropClient();
  gpsd.stopListening();
  ASSERT_TRUE(waitFor([&] { return !source->connected(); }, 5.0));
  const std::uint64_t attempts = source->connectionAttempts();
  ASSERT_TRUE(waitFor([&] { return source->connectionAttempts() >= attempts + 3; }, 5.0));
  source.reset();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(said, warning), 2u) << said;
  EXPECT_EQ(count(said, "KeltoSdk warning:"), 2u) << said;
}

TEST_F(GpsdSourceTest, DestroyingTheSourceWhileItsConnectHangsTakesUnderASecond) {
  NeverAcceptingServer server;
  ASSERT_TRUE(server.full()) << "the stand-in's backlog never filled";
  auto source = start(server.port());
  ASSERT_TRUE(source);
  ASSERT_TRUE(waitFor([&] { return source->connectionAttempts() >= 1; }, 5.0));
  const auto began = std::chrono::steady_clock::now();
  source.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
}

TEST_F(GpsdSourceTest, AConnectThatHangsIsGivenUpAndTriedAgain) {
  NeverAcceptingServer server;
  ASSERT_TRUE(server.full()) << "the stand-in's backlog never filled";
  auto source = start(server.port());
  ASSERT_TRUE(source);
  ASSERT_TRUE(waitFor([&] { return source->connectionAttempts() >= 2; }, 15.0));
  EXPECT_EQ(lines("GpsdSource : cannot reach gpsd at 127.0.0.1:" + std::to_string(server.port()) +
                  " (can't connect to host/port pair); retrying until it answers")
                .size(),
            1u);
  EXPECT_FALSE(source->connected());
}

TEST_F(GpsdSourceTest, AnOutOfRangeNumberInAReportKeepsTheConnection) {
  FakeGpsd gpsd;
  auto source = start(gpsd.port());
  ASSERT_TRUE(source);
  ASSERT_TRUE(gpsd.accept());
  struct Case {
    const char* name;
    std::string extra;
  };
  const std::vector<Case> cases{
      {"speed", ",\"eph\":12.0,\"speed\":1e999"},  // pushed, without a speed
      {"error estimate", ",\"eph\":1e999"},        // dropped: no usable error estimate
      {"altitude", ",\"eph\":12.0,\"altMSL\":-1e999"},
  };
  int second = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t seen = source->fixesPushed() + source->reportsDropped();
    ASSERT_TRUE(gpsd.send(tpv(52.52, reportTime(second++), c.extra)));
    ASSERT_TRUE(waitFor([&] { return source->fixesPushed() + source->reportsDropped() == seen + 1; }, 5.0));
    // gpsd is quiet for a while, as between its reports each second: the connection stays.
    EXPECT_FALSE(waitFor([&] { return source->connectionAttempts() > 1; }, 0.5));
    // The valid report after it is read on the same connection.
    const std::uint64_t pushed = source->fixesPushed();
    ASSERT_TRUE(gpsd.send(tpv(52.52, reportTime(second++))));
    ASSERT_TRUE(waitFor([&] { return source->fixesPushed() == pushed + 1; }, 5.0));
  }
  EXPECT_EQ(source->connectionAttempts(), 1u);
  EXPECT_EQ(source->fixesPushed(), 5u);
}

TEST_F(GpsdSourceTest, AGpsdThatHangsUpBeforeAnyPositionIsOneOutage) {
  FakeGpsd gpsd;
  auto source = start(gpsd.port());
  ASSERT_TRUE(source);
  // Each connection hears the greeting, then the stand-in hangs up: never a position report.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(gpsd.accept());
    ASSERT_TRUE(gpsd.send("{\"class\":\"DEVICES\",\"devices\":[]}\n"));
    gpsd.dropClient();
  }
  ASSERT_TRUE(waitFor([&] { return source->connectionAttempts() >= 5; }, 5.0));
  const std::string where = "127.0.0.1:" + std::to_string(gpsd.port());
  EXPECT_EQ(lines("GpsdSource : gpsd at " + where + " hung up at once; retrying until it answers").size(), 1u);
  EXPECT_TRUE(lines("GpsdSource : lost gpsd").empty());
  EXPECT_TRUE(lines("GpsdSource : reading gpsd").empty());
}

TEST(GpsdSourceOptions, BadOptionsAreRefused) {
  auto platform = FixStreamLocationPlatform::create();
  KeltoSdkErrorPointer error;
  EXPECT_EQ(GpsdSource::start(nullptr, {}, &error), nullptr);
  ASSERT_TRUE(error.error());
  EXPECT_EQ(error.error()->message(), "A fix-stream platform must be given");
  struct Case {
    const char* name;
    void (*change)(GpsdOptions&);
  };
  const std::vector<Case> cases{
      {"no host", [](GpsdOptions& o) { o.host.clear(); }},
      {"no port", [](GpsdOptions& o) { o.port.clear(); }},
      {"no delay", [](GpsdOptions& o) { o.firstRetryDelay = 0; }},
      {"longest delay shorter than the first", [](GpsdOptions& o) { o.maxRetryDelay = 0.5; }},
      {"no rate", [](GpsdOptions& o) { o.maxReportsPerSecond = 0; }},
      {"first delay above a day",
       [](GpsdOptions& o) { o.firstRetryDelay = o.maxRetryDelay = std::nextafter(86400.0, 1e300); }},
      {"longest delay above a day", [](GpsdOptions& o) { o.maxRetryDelay = 9.3e9; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GpsdOptions options;
    c.change(options);
    KeltoSdkErrorPointer refused;
    EXPECT_EQ(GpsdSource::start(platform, options, &refused), nullptr);
    ASSERT_TRUE(refused.error());
  }
}

TEST(GpsdSourceOptions, DelaysOfADayAreAccepted) {
  FakeGpsd gpsd;
  gpsd.stopListening();
  GpsdOptions options;
  options.host = "127.0.0.1";
  options.port = std::to_string(gpsd.port());
  options.firstRetryDelay = options.maxRetryDelay = 86400.0;
  KeltoSdkErrorPointer error;
  EXPECT_NE(GpsdSource::start(FixStreamLocationPlatform::create(), options, &error), nullptr);
  EXPECT_FALSE(error.error());
}

}  // namespace
}  // namespace kelto
