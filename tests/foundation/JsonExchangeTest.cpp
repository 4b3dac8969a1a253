/*
 * Drives makeAsynchronousRequest against loopback servers and substituted transports, then checks
 * the answer, the queue it came on and the events it left behind. A SimWorld is built first, a
 * POST from postRequest is sent, virtual time is run forward, and only then are Answers and
 * TracedEvents read, because the exchange completes on other queues. The parameterized suite
 * covers exchanges that end after a single send. The retry fixture puts RecordingTransport in
 * front of the real one to check the spacing and content of repeated sends. The last test replaces
 * the transport with one that delivers a response but no data.
 */
#include "foundation/KeltoHttpRequestToJsonHelper.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/SdkAppContext.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "kelto/testing/SimWorld.h"
#include "platform/Platform.h"
#include "foundation/ServicesTestSupport.h"
#include "support/LoopbackServer.h"

namespace kelto {
namespace {

using testing::LoopbackReply;
using testing::LoopbackServer;
using testing::TracedEvents;

// Given as the source of the requests and again to withTag, so events recorded under another tag
// do not enter the counts.
constexpr const char* kSource = "PoiPlaceOnServerDetector";

// The queue the transport hands its completions to; like the library's own, it is never destroyed.
platform::OperationQueue& completionQueue() {
  // Held through a pointer that is not deleted, so no static destructor can take the queue away
  // from a completion that arrives while the process exits.
  static auto* queue = new platform::OperationQueue("test:HttpCompletion", 1);
  return *queue;
}

// What the exchange answered, and where.
struct Answers {
  // Guards the two vectors while callbacks push. The tests read them without the lock, which is
  // sound only once the world has been driven and nothing more can arrive.
  std::mutex m;
  // Filled in step with queues: entry i of one vector belongs to entry i of the other.
  std::vector<std::optional<JsonValue>> values;
  std::vector<std::string> queues;

  KeltoHttpRequestToJsonHelper::Callback callback() {
    // The lambda keeps a bare pointer to this object, so the Answers must stay alive until the
    // exchange has answered.
    return [this](std::optional<JsonValue> value) {
      std::lock_guard<std::mutex> lock(m);
      values.push_back(std::move(value));
      const platform::SerialQueue* queue = platform::SerialQueue::current();
      // A callback run outside a serial queue leaves an empty label, which then fails the
      // comparison with the library queue's name instead of crashing on null.
      queues.push_back(queue ? queue->label() : "");
    };
  }
};

// Builds a fresh request on every call. The body is fixed because the retry test compares it with
// what each send carried; tests that need a timeout pass 0.3 in place of the default.
std::shared_ptr<platform::UrlRequest> postRequest(const std::string& url, double timeout = 10.0) {
  auto request = std::make_shared<platform::UrlRequest>(url);
  request->setHttpMethod("POST");
  request->setValue("application/json", "Content-Type");
  request->setHttpBody(std::string_view(R"({"lat":1})"));
  request->setTimeoutInterval(timeout);
  return request;
}

// A server that takes connections and never answers: the kernel completes each connection on
// its listening socket, which is never accepted from, so every send ends in its idle timeout.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so parallel test processes do not collide. The
    // number it chose is read back below with getsockname.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // The chain stops at the first call that fails, and its order matters: getsockname can report
    // the chosen port only after bind. The backlog of 16 leaves room for connections that are
    // never accepted; the retry test opens four.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // A constructor cannot use the fatal ASSERT macros, because they return from the function,
      // so the failure is recorded and construction goes on.
      ADD_FAILURE() << "no loopback socket";
    }
    // The kernel gives the port in network byte order; url() needs it in host order to print it.
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    // The descriptor is still negative if the socket could not be created, and then there is
    // nothing to close.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would own the same descriptor and close it a second time.
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// One row of the outcome table. A row with a reply uses the loopback server and ignores silent;
// without a reply, silent chooses between the server that never answers and an address that
// refuses. An expected answer of nullopt covers both an unreadable body and a failed request, and
// parsingError and warningKeys tell the two apart.
struct OutcomeCase {
  const char* name;
  std::optional<LoopbackReply> reply;  // none: the connection is refused, or never answered
  bool silent;
  double timeout;
  bool retryOnTimeout;
  std::optional<JsonValue> expectedAnswer;
  bool parsingError;
  // The one "http request" warning's keys, when one is expected.
  std::vector<std::string> warningKeys;
  // Held as text because the event carries the code as a string; left unset where no response
  // arrives.
  std::optional<std::string> statusCode;
  // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
};

LoopbackReply replyOf(int status, std::string body) {
  LoopbackReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Members are built from top to bottom and destroyed in reverse, so the world is running before
// events begins to trace and outlives the objects declared after it.
class JsonExchangeOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {
 protected:
  platform::SimWorld world;
  LoopbackServer server;
  SilentServer silentServer;
  TracedEvents events;
  Answers answers;
};

TEST_P(JsonExchangeOutcomeTest, AnswersOnceOnTheLibraryQueueAndLogsTheFailure) {
  const OutcomeCase& c = GetParam();
  // A first choice for rows without a reply; a row with one overwrites it below, after the reply
  // has been installed for the path.
  std::string url = c.silent ? silentServer.url("/place/detect") : LoopbackServer::refusingUrl("/place/detect");
  if (c.reply) {
    server.reply("/place/detect", *c.reply);
    url = server.url("/place/detect");
  }

  KeltoHttpRequestToJsonHelper::makeAsynchronousRequest(kSource, postRequest(url, c.timeout), completionQueue(),
                                                        c.retryOnTimeout, answers.callback());
  // Fatal on purpose: if work were still pending, the callback could write to answers while the
  // checks below read it without the lock.
  ASSERT_TRUE(world.runUntilIdle());
  // Even the longest chain of re-sends fits in this: waits of 5, 30 and 60 with the largest jitter
  // of 19 on each make 95 + 57 = 152 virtual seconds.
  world.advance(200);  // any re-send would be due by now

  // Stops the test on a wrong count, since the next lines index element 0.
  ASSERT_EQ(answers.values.size(), 1u);
  EXPECT_EQ(answers.values[0], c.expectedAnswer);
  EXPECT_EQ(answers.queues[0], "brisko:DefaultDispatcher");
  // The loopback server sees traffic only in rows with a reply; refused and silent sends go
  // elsewhere.
  if (c.reply) {
    EXPECT_EQ(server.requestCount(), 1u);
  }
  // A re-send announces its wait with an httpDelay event, so an empty list shows that none was
  // scheduled.
  EXPECT_TRUE(events.withTag(kSource, "httpDelay").empty());

  const auto parsing = events.withTag(kSource, "parsing json");
  ASSERT_EQ(parsing.size(), c.parsingError ? 1u : 0u);
  if (c.parsingError) {
    EXPECT_EQ(parsing[0].type, EventType::Error);
    // Only the presence of an error text is checked, so the parser may change its wording.
    EXPECT_TRUE(parsing[0].details["msg"]["error"].stringValue().has_value());
  }

  const auto warnings = events.withTag(kSource, "http request");
  ASSERT_EQ(warnings.size(), c.warningKeys.empty() ? 0u : 1u);
  if (!c.warningKeys.empty()) {
    const JsonValue& msg = warnings[0].details["msg"];
    EXPECT_EQ(warnings[0].type, EventType::Warning);
    // The equal count together with the contains check for each key fixes the exact key set: one
    // key too many fails here, one missing fails in the loop.
    EXPECT_EQ(msg.size(), c.warningKeys.size()) << msg.write(false).text.value_or("");
    for (const auto& key : c.warningKeys) EXPECT_TRUE(msg.contains(key)) << key;
    // The URL as sent, the application context included (every record carries the user id
    // anyway); the error texts still name the endpoint as given.
    EXPECT_EQ(msg["url"].stringValue(),
              url + "?app_id=" + SdkAppContext::appId() + "&user_id=" + SdkAppContext::userId());
    // The sent URL rightly contains the user id, so it is taken out of a copy before the remaining
    // text is searched for leaks of that id.
    JsonValue withoutUrl = msg;
    withoutUrl.erase("url");
    const std::string text = withoutUrl.write(false).text.value_or("");
    EXPECT_EQ(text.find(SdkAppContext::userId()), std::string::npos) << text;
    EXPECT_EQ(text.find("user_id"), std::string::npos) << text;
    if (msg.contains("errorDebugDescription")) {
      // The closing quote directly after the given URL matters: a query string appended to it
      // would break the match.
      EXPECT_NE(msg["errorDebugDescription"].asString().find("url='" + url + "'"), std::string::npos) << text;
    }
    if (c.statusCode) {
      EXPECT_EQ(msg["statusCode"].stringValue(), *c.statusCode);
    }
    if (msg.contains("dataWasNil")) {
      // The value is the string "true", not a JSON boolean.
      EXPECT_EQ(msg["dataWasNil"].stringValue(), "true");
    }
  }
}

// There is no statusCode among these, because a refused or timed-out send never received a
// response to take one from.
const std::vector<std::string> kTransportFailureKeys = {"url", "errorDescription", "errorDebugDescription",
                                                        "dataWasNil"};

// Values follow the field order of OutcomeCase. ConnectionRefused asks for re-sends and still
// expects one answer and no delay, so a transport error other than a timeout is not repeated. An
// empty body counts as a parsing error with no request warning, unlike the missing body in the
// last test. The final lambda turns the names into test names, so they must be unique and purely
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, JsonExchangeOutcomeTest,
    ::testing::Values(
        OutcomeCase{"OkWithDocument",
                    replyOf(200, R"({"places":[{"id":7}]})"),
                    false,
                    10,
                    true,
                    JsonValue::parse(std::string_view(R"({"places":[{"id":7}]})")).value,
                    false,
                    {},
                    {}},
        OutcomeCase{"OkWithEmptyObject", replyOf(200, "{}"), false, 10, true, JsonValue::object(), false, {}, {}},
        OutcomeCase{"OkWithTopLevelScalar", replyOf(200, "42"), false, 10, false, JsonValue(42), false, {}, {}},
        OutcomeCase{"OkWithEmptyBody", replyOf(200, ""), false, 10, true, std::nullopt, true, {}, {}},
        OutcomeCase{"OkWithTextThatIsNotJson", replyOf(200, "<html>"), false, 10, true, std::nullopt, true, {}, {}},
        // No error to retry on, even when re-sends are wanted.
        OutcomeCase{
            "ServerError", replyOf(500, "oops"), false, 10, true, std::nullopt, false, {"url", "statusCode"}, "500"},
        OutcomeCase{"ConnectionRefused", std::nullopt, false, 10, true, std::nullopt, false, kTransportFailureKeys, {}},
        OutcomeCase{
            "TimeoutWithoutRetry", std::nullopt, true, 0.3, false, std::nullopt, false, kTransportFailureKeys, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The real transport, noting the virtual time and the request of every send.
class RecordingTransport : public platform::HttpTransport {
 public:
  struct Send {
    // Virtual time, so the gaps between sends can be compared exactly.
    Date at;
    platform::UrlRequest request;
  };

  // Notes the send, then passes it on. The inner block frees the mutex before the real transport
  // starts, so a completion that led straight to another send would not meet a lock still held.
  void start(platform::UrlRequest request, std::function<void(platform::HttpTransportResult)> done) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      // Must copy the request here, because it is moved into the real transport below.
      sends_.push_back(Send{platform::now(), request});
    }
    real_.start(std::move(request), std::move(done));
  }

  // Returns a copy made under the lock, so sends that arrive later do not change what the test is
  // looking at.
  std::vector<Send> sends() const {
    std::lock_guard<std::mutex> lock(m_);
    return sends_;
  }

 private:
  mutable std::mutex m_;
  std::vector<Send> sends_;
  platform::CurlHttpTransport real_;
};

// A service that never answers in time, with re-sends wanted: four sends, waits of 5, 30 and 60
// seconds plus the jitter drawn for each, then nothing.
class JsonExchangeRetryTest : public ::testing::Test {
 protected:
  // Static because the randomUniform lambda captures nothing and still has to reach the list.
  // Nothing clears it, and both the jitter sequence and the final comparison count from an empty
  // start.
  static std::vector<std::uint32_t>& draws() {
    static std::vector<std::uint32_t> bounds;
    return bounds;
  }
  static std::shared_ptr<RecordingTransport>& transport() {
    // The shared pointer itself is leaked, which keeps one reference to the transport until the
    // process ends, whatever the platform releases.
    static auto* t = new std::shared_ptr<RecordingTransport>(std::make_shared<RecordingTransport>());
    return *t;
  }

  // The lambda is called at once so that the options, with the backends replaced, are complete
  // before the world is constructed from them.
  platform::SimWorld world{[] {
    platform::SimWorld::Options options;
    options.configure = [](PlatformConfig&) {
      platform::Platform::configureBackends(
          [&](platform::PlatformBackends& backends) { backends.httpTransport = transport(); });
      // Jitter 0, then 7, then the largest there is. Drawn on the library's queue only.
      platform::Platform::configureBackends([&](platform::PlatformBackends& backends) {
        backends.randomUniform = [](std::uint32_t upperBound) -> std::uint32_t {
          static const std::uint32_t sequence[] = {0, 7, 19};
          draws().push_back(upperBound);
          // The bound was just pushed, so the index is size minus one: the first draw gives 0, the
          // second 7, the third 19, and a fourth would start over at 0.
          return sequence[(draws().size() - 1) % 3];
        };
      });
    };
    return options;
  }()};
  SilentServer server;
  TracedEvents events;
  Answers answers;
};

TEST_F(JsonExchangeRetryTest, TimedOutSendsAreRepeatedThreeTimesWithTheSameTaggedRequest) {
  const std::string url = server.url("/place/detect");
  const Date start = world.now();

  KeltoHttpRequestToJsonHelper::makeAsynchronousRequest(kSource, postRequest(url, 0.3), completionQueue(), true,
                                                        answers.callback());
  // The last send is due after 5 + 37 + 79 = 121 virtual seconds, so 300 leaves ample time for an
  // unwanted fifth one to show up.
  world.advance(300);

  const auto sends = transport()->sends();
  ASSERT_EQ(sends.size(), 4u);
  EXPECT_EQ(sends[0].at, start);
  // The gaps are exact: 5 + 0, 30 + 7 and 60 + 19. The 0.3 timeout of each send does not appear in
  // them, since it passes in real time while the virtual clock stands still.
  EXPECT_EQ(sends[1].at - sends[0].at, 5.0);
  EXPECT_EQ(sends[2].at - sends[1].at, 37.0);
  EXPECT_EQ(sends[3].at - sends[2].at, 79.0);
  // Each draw asks for a value below 20, which is why 19 is the largest jitter.
  EXPECT_EQ(draws(), (std::vector<std::uint32_t>{20, 20, 20}));

  ASSERT_EQ(answers.values.size(), 1u);
  EXPECT_EQ(answers.values[0], std::nullopt);
  EXPECT_EQ(answers.queues[0], "brisko:DefaultDispatcher");

  // Every send carries the application context exactly once, and the caller's body.
  const std::string tagged = url + "?app_id=" + SdkAppContext::appId() + "&user_id=" + SdkAppContext::userId();
  // Comparing the whole URL catches a context appended again on a re-send, which would repeat
  // app_id and user_id.
  for (const auto& send : sends) {
    EXPECT_EQ(send.request.url(), tagged);
    EXPECT_EQ(std::string(send.request.httpBody().begin(), send.request.httpBody().end()), R"({"lat":1})");
    EXPECT_EQ(send.request.httpMethod(), "POST");
  }

  std::vector<std::string> delays;
  for (const auto& e : events.withTag(kSource, "httpDelay")) {
    EXPECT_EQ(e.type, EventType::Debug);
    // For this event msg is a plain string, unlike the object that the request warnings carry.
    delays.push_back(e.details["msg"].asString());
  }
  EXPECT_EQ(delays,
            (std::vector<std::string>{"delay=5.0s, jitter=0s, total=5.0s", "delay=30.0s, jitter=7s, total=37.0s",
                                      "delay=60.0s, jitter=19s, total=79.0s"}));

  const auto warnings = events.withTag(kSource, "http request");
  // Every failed send leaves its own warning, the last included, although the caller gets a single
  // answer.
  ASSERT_EQ(warnings.size(), 4u);
  for (const auto& w : warnings) {
    const JsonValue& msg = w.details["msg"];
    EXPECT_EQ(msg.size(), 4u);
    EXPECT_FALSE(msg.contains("statusCode"));
    EXPECT_EQ(msg["url"].stringValue(), tagged);
    EXPECT_EQ(msg["dataWasNil"].stringValue(), "true");
    EXPECT_TRUE(msg.contains("errorDescription"));
    EXPECT_TRUE(msg.contains("errorDebugDescription"));
  }
}

// A transport that answers 200 with no body at all, which no real server can send.
class NoBodyTransport : public platform::HttpTransport {
 public:
  // Calls done before start returns, with a response set and the data left unset. The exchange
  // therefore has to cope with a completion on the calling thread.
  void start(platform::UrlRequest request, std::function<void(platform::HttpTransportResult)> done) override {
    platform::HttpTransportResult result;
    result.response.emplace(request.url().value_or(""), 200);
    done(std::move(result));
  }
};

TEST(JsonExchangeNoDataTest, OkWithoutBodyDataIsAFailureWithDataWasNil) {
  platform::SimWorld world{[] {
    platform::SimWorld::Options options;
    options.configure = [](PlatformConfig&) {
      platform::Platform::configureBackends(
          [&](platform::PlatformBackends& backends) { backends.httpTransport = std::make_shared<NoBodyTransport>(); });
    };
    return options;
  }()};
  TracedEvents events;
  Answers answers;

  // The address is never contacted, because the substituted transport answers by itself.
  KeltoHttpRequestToJsonHelper::makeAsynchronousRequest(kSource, postRequest("http://127.0.0.1:9/x"), completionQueue(),
                                                        true, answers.callback());
  world.advance(200);

  ASSERT_EQ(answers.values.size(), 1u);
  EXPECT_EQ(answers.values[0], std::nullopt);
  const auto warnings = events.withTag(kSource, "http request");
  // Re-sends were asked for, yet there is one warning: a response without data is a failure but
  // not a timeout, so it is not repeated.
  ASSERT_EQ(warnings.size(), 1u);
  const JsonValue& msg = warnings[0].details["msg"];
  // Only url, statusCode and dataWasNil are present; with no transport error there are no error
  // descriptions.
  EXPECT_EQ(msg.size(), 3u);
  EXPECT_EQ(msg["statusCode"].stringValue(), "200");
  EXPECT_EQ(msg["dataWasNil"].stringValue(), "true");
  EXPECT_TRUE(msg.contains("url"));
}

}  // namespace
}  // namespace kelto
