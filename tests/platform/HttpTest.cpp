/*
 * Sends requests through sendAsynchronousRequest and checks both what reaches a loopback server
 * and what the completion is given. Most tests go through the fixture's send(), which waits until
 * the simulated world is idle and returns what the completion recorded. Timeouts are measured in
 * real time, because the server and the sockets are real. Where a real server cannot play the
 * part, or a different size cap is needed, the test builds its own world with another transport
 * configured. The last two tests send nothing and check only error text and header handling.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Http.h"
#include "platform/SerialQueue.h"
#include "platform/WorkTracker.h"
#include "kelto/testing/SimWorld.h"
#include "platform/Platform.h"
#include "support/LoopbackServer.h"

using namespace kelto;
using namespace kelto::platform;
using kelto::testing::LoopbackReply;
using kelto::testing::LoopbackServer;

namespace {

// What one send produced. The calls are counted rather than assumed, so a completion that never
// comes or comes twice can be told from a single one.
struct Outcome {
  int calls = 0;
  bool onGivenQueue = false;
  std::optional<HttpUrlResponse> response;
  std::optional<HttpData> data;
  std::optional<UrlError> error;
  double seconds = 0;  // real time from the send to the completion
};

// Missing data becomes a marker text, so it cannot be mistaken for a body that is present but
// empty.
std::string text(const std::optional<HttpData>& data) {
  return data ? std::string(data->begin(), data->end()) : std::string("<none>");
}

class HttpTest : public ::testing::Test {
 protected:
  // Sends and collects the completion; runUntilIdle returns only once it has run, because the
  // request counts as work in flight until its completion is on the queue.
  Outcome send(const UrlRequest& request) {
    // The completion shares ownership of the outcome and its mutex, so even a surplus call after
    // send() has returned would write to live memory.
    auto outcome = std::make_shared<Outcome>();
    auto mutex = std::make_shared<std::mutex>();
    const auto started = std::chrono::steady_clock::now();
    sendAsynchronousRequest(request, queue_, [this, outcome, mutex, started](auto response, auto data, auto error) {
      std::lock_guard<std::mutex> lock(*mutex);
      ++outcome->calls;
      outcome->onGivenQueue = queue_.isCurrent();
      outcome->response = std::move(response);
      outcome->data = std::move(data);
      outcome->error = std::move(error);
      outcome->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    });
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_TRUE(world_.runUntilIdle());
    std::lock_guard<std::mutex> lock(*mutex);
    return *outcome;
  }

  // Destroyed in reverse order: the queue goes first, then the server, and the world last.
  SimWorld world_;
  LoopbackServer server_;
  OperationQueue queue_{"brisko:HttpTest", 1};
};

TEST_F(HttpTest, SendsExactMethodHeadersBodyAndQuery) {
  LoopbackReply reply;
  reply.status = 200;
  reply.body = "{\"ok\":true}";
  reply.headers = {{"X-Reply", "yes"}};
  server_.reply("/collect", reply);

  // Large enough that a client left to itself would ask for "100-continue"; every byte value.
  std::string body(1536 * 1024, '\0');
  // 131 is odd, so each run of 256 bytes contains every value once: 7, 138, 13 and so on. Zero
  // bytes and line breaks are among them, which would expose a body handled as a C string or as
  // text.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + 7) % 256);

  // The escapes have to arrive as written. Decoding and encoding them again could turn %2F into a
  // plain slash.
  UrlRequest request(server_.url("/collect?x=1&y=a%20b&z=%2F"));
  request.setHttpMethod("POST");
  request.setValue("application/octet-stream", "Content-Type");
  request.addValue("one", "X-Custom");
  // The name differs only in case, so this value joins the first one and a single field "one, two"
  // is sent.
  request.addValue("two", "x-custom");
  request.setHttpBody(std::string_view(body));

  Outcome out = send(request);
  ASSERT_FALSE(out.error) << out.error->debugDescription();
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->statusCode(), 200);
  EXPECT_EQ(out.response->valueForHttpHeaderField("x-reply"), "yes");
  EXPECT_EQ(text(out.data), "{\"ok\":true}");

  auto got = server_.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/collect");
  EXPECT_EQ(got[0].query, "x=1&y=a%20b&z=%2F");
  EXPECT_EQ(got[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(got[0].header("X-Custom"), "one, two");
  EXPECT_FALSE(got[0].hasHeader("Expect"));
  EXPECT_FALSE(got[0].hasHeader("Cookie"));
  // Compared inside EXPECT_TRUE, so a failure does not print two bodies of 1.5 MiB.
  EXPECT_TRUE(got[0].body == body);
}

TEST_F(HttpTest, EachMethodSendsOnlyWhatTheRequestSays) {
  struct Case {
    const char* method;
    const char* body;
    const char* contentLength;  // nullptr: no Content-Length expected
  };
  // An empty POST still announces a length of 0, while GET and DELETE without a body announce
  // none.
  const Case cases[] = {{"GET", "", nullptr}, {"POST", "", "0"}, {"PUT", "x=1", "3"}, {"DELETE", "", nullptr}};
  server_.setDefaultReply(LoopbackReply{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Drops the previous method's request, so got[0] is the one sent in this round.
    server_.clearRequests();
    UrlRequest request(server_.url("/m"));
    request.setHttpMethod(c.method);
    request.setHttpBody(std::string_view(c.body));
    Outcome out = send(request);
    ASSERT_FALSE(out.error) << out.error->debugDescription();
    auto got = server_.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.method);
    EXPECT_EQ(got[0].body, c.body);
    // Without a question mark there is no query at all, which is different from the empty query
    // tested below.
    EXPECT_FALSE(got[0].query.has_value());
    // No content type is made up for a body the request did not type.
    EXPECT_FALSE(got[0].hasHeader("Content-Type"));
    if (c.contentLength) {
      EXPECT_EQ(got[0].header("Content-Length"), c.contentLength);
    } else {
      EXPECT_FALSE(got[0].hasHeader("Content-Length"));
    }
  }
}

TEST_F(HttpTest, EmptyQueryIsSentAsSuch) {
  server_.reply("/q", LoopbackReply{});
  send(UrlRequest(server_.url("/q?")));
  auto got = server_.requests();
  ASSERT_EQ(got.size(), 1u);
  // The bare question mark survives as an empty string and not as a missing query. Comparing with
  // "" tells them apart, since an empty optional is unequal to any string.
  EXPECT_EQ(got[0].query, "");
}

struct StatusCase {
  int status;
  std::string body;
};

// Found by the test framework through the argument's namespace; without it a failing parameter
// would be printed as raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.status << (c.body.empty() ? "-empty" : ""); }

class HttpStatusTest : public HttpTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HttpStatusTest, StatusAndBodyArriveAsTheyAre) {
  LoopbackReply reply;
  reply.status = GetParam().status;
  reply.body = GetParam().body;
  // The target would answer 200 with "followed", so a client that followed the redirect would be
  // noticed by its status, its body and a second request.
  if (reply.status == 302) reply.headers = {{"Location", "/elsewhere"}};
  server_.reply("/s", reply);
  LoopbackReply followed;
  followed.body = "followed";
  server_.reply("/elsewhere", followed);

  Outcome out = send(UrlRequest(server_.url("/s")));
  EXPECT_EQ(out.calls, 1);
  // Even a 500 is a response and not an error; errors are kept for sends that got no complete
  // reply.
  ASSERT_FALSE(out.error) << out.error->debugDescription();
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->statusCode(), GetParam().status);
  EXPECT_EQ(out.response->url(), server_.url("/s"));
  EXPECT_EQ(text(out.data), GetParam().body);
  // A redirect is reported, never followed.
  EXPECT_EQ(server_.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, HttpStatusTest,
                         ::testing::Values(StatusCase{200, "{}"}, StatusCase{201, "created"}, StatusCase{302, "moved"},
                                           StatusCase{500, "broken"}, StatusCase{200, ""}),
                         [](const auto& info) {
                           // Names within a suite must be unique, and 200 occurs twice: the suffix
                           // makes them "200" and "200Empty".
                           return std::to_string(info.param.status) + (info.param.body.empty() ? "Empty" : "");
                         });

TEST_F(HttpTest, RefusedConnectionIsAnErrorWithoutResponse) {
  Outcome out = send(UrlRequest(LoopbackServer::refusingUrl("/x")));
  EXPECT_EQ(out.calls, 1);
  ASSERT_TRUE(out.error);
  // No server answers at this address, so the failure is that of the connection itself. Neither a
  // response nor data may come with it.
  EXPECT_EQ(out.error->code(), UrlError::kCannotConnectToHost);
  EXPECT_FALSE(out.error->description().empty());
  EXPECT_NE(out.error->debugDescription().find(LoopbackServer::refusingUrl("/x")), std::string::npos);
  EXPECT_FALSE(out.response);
  EXPECT_FALSE(out.data);
}

// The two cases stall at different stages: one before any reply, the other after 1000 of 4000 body
// bytes. In the second the status has already been sent, yet no response is reported, because a
// partial reply counts as a failed send.
TEST_F(HttpTest, StalledServerTimesOutAfterTheIdleTimeout) {
  struct Case {
    const char* path;
    LoopbackReply reply;
  };
  LoopbackReply silent;
  silent.stall = true;
  LoopbackReply halfBody;
  halfBody.body = std::string(4000, 'a');
  halfBody.stallAfterBodyBytes = 1000;
  const Case cases[] = {{"/silent", silent}, {"/half", halfBody}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server_.reply(c.path, c.reply);
    UrlRequest request(server_.url(c.path));
    request.setTimeoutInterval(0.3);
    Outcome out = send(request);
    EXPECT_EQ(out.calls, 1);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code(), UrlError::kTimedOut);
    // Checks the number as well as the constant, so a changed value is noticed even if both sides
    // use the same name.
    EXPECT_EQ(out.error->code(), -1001);
    EXPECT_FALSE(out.response);
    // Not before the timeout; the upper bound only guards against a timeout that never fires.
    EXPECT_GE(out.seconds, 0.29);
    EXPECT_LT(out.seconds, 10.0);
  }
}

// A server that sends a byte just inside the idle timeout never trips it; the overall deadline
// ends the send all the same, while a reply that keeps moving and ends in time is untouched.
TEST_F(HttpTest, ADrippingServerIsCutOffAtTheOverallDeadline) {
  const double timeout = 0.1;
  // The deadline grows with the request's own timeout. The short drip of 0.2 s has to fit inside
  // it, and the long one of 40 s has to exceed it by far.
  const double deadline = timeout * CurlHttpTransport::kDeadlineTimeouts;
  struct Case {
    const char* path;
    std::size_t bodyBytes;
    bool timesOut;
  };
  // One byte every 40 ms: 1000 bytes would take 40 s, 5 bytes take 0.2 s.
  const Case cases[] = {{"/drip-forever", 1000, true}, {"/drip-briefly", 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LoopbackReply drip;
    drip.body = std::string(c.bodyBytes, 'd');
    // The 40 ms gaps stay well below the 100 ms idle timeout, so only the overall deadline can end
    // the long drip.
    drip.dripSeconds = 0.04;
    server_.reply(c.path, drip);
    UrlRequest request(server_.url(c.path));
    request.setTimeoutInterval(timeout);
    Outcome out = send(request);
    EXPECT_EQ(out.calls, 1);
    if (!c.timesOut) {
      ASSERT_TRUE(out.response);
      EXPECT_EQ(text(out.data), std::string(c.bodyBytes, 'd'));
      continue;
    }
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code(), UrlError::kTimedOut);
    EXPECT_FALSE(out.response);
    EXPECT_GE(out.seconds, deadline - 0.01);
    // The margin is generous for slow machines but still far from the 40 s the whole body would
    // take, so a send that was never cut off fails here.
    EXPECT_LT(out.seconds, deadline + 5.0);
  }
}

TEST_F(HttpTest, RequestInFlightCountsAsWorkUntilItsCompletionRuns) {
  LoopbackReply held;
  held.stall = true;
  held.body = "late";
  server_.reply("/held", held);
  std::mutex m;
  std::vector<bool> onQueue;
  constexpr int kRequests = 4;
  for (int i = 0; i < kRequests; ++i) {
    sendAsynchronousRequest(UrlRequest(server_.url("/held")), queue_, [&](auto response, auto data, auto error) {
      std::lock_guard<std::mutex> lock(m);
      // Folds every condition into one flag per completion, so the final comparison checks both
      // how many came and that each was right.
      onQueue.push_back(queue_.isCurrent() && response && response->statusCode() == 200 && text(data) == "late" &&
                        !error);
    });
  }
  // Waits until all four are held by the server; only then is it certain that they are in flight
  // when the pending work is counted.
  ASSERT_TRUE(server_.waitForRequests(kRequests));
  // A lower bound, because other work may be pending at the same moment.
  EXPECT_GE(WorkTracker::pending(), kRequests);
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(onQueue.empty());
  }
  // Ends the stall, so the held requests get their replies and the wait for idle can finish.
  server_.release();
  ASSERT_TRUE(world_.runUntilIdle());
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(onQueue, std::vector<bool>(kRequests, true));
}

TEST_F(HttpTest, InvalidRequestsFailWithoutReachingTheServer) {
  struct Case {
    const char* name;
    UrlRequest request;
    int code;
  };
  // Written out unchanged, the line break would end this header and start a second one named
  // X-Injected.
  UrlRequest injected(server_.url("/x"));
  injected.setValue("a\r\nX-Injected: 1", "X-Note");
  UrlRequest badMethod(server_.url("/x"));
  // The same for the request line: the text after GET would be read as a path and a protocol of
  // its own.
  badMethod.setHttpMethod("GET /other HTTP/1.1\r\n");
  // Two cases have a URL that cannot be used, and two have a valid URL with a part that cannot be
  // written on one line. The ftp address uses the server's own port, so the scheme is all that is
  // wrong with it.
  const Case cases[] = {
      {"no url", UrlRequest(), UrlError::kUnsupportedUrl},
      {"other scheme", UrlRequest("ftp://127.0.0.1:" + std::to_string(server_.port()) + "/x"),
       UrlError::kUnsupportedUrl},
      {"header with a line break", injected, UrlError::kBadUrl},
      {"method with a line break", badMethod, UrlError::kBadUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A request refused before it is sent still reports through its completion, once, like any
    // other failure.
    Outcome out = send(c.request);
    EXPECT_EQ(out.calls, 1);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code(), c.code);
  }
  // The server saw none of them, so the checks come before anything is sent.
  EXPECT_EQ(server_.requestCount(), 0u);
}

// A transport whose answers the test scripts, for what a real server cannot be made to do.
class ScriptedTransport : public HttpTransport {
 public:
  enum class Mode { Twice, Never, NoBody };
  explicit ScriptedTransport(Mode mode) : mode_(mode) {}
  void start(UrlRequest request, std::function<void(HttpTransportResult)> done) override {
    HttpTransportResult ok{HttpUrlResponse(*request.url(), 200), HttpData{'{', '}'}, std::nullopt};
    switch (mode_) {
      case Mode::Twice:
        done(ok);
        done(ok);
        break;
      // When start() returns, its copy of the callback is destroyed without having been called.
      // The test expects this to end in an error rather than in silence.
      case Mode::Never: break;  // drops `done`
      case Mode::NoBody:
        ok.data.reset();
        done(ok);
        break;
    }
  }

 private:
  Mode mode_;
};

// Also supplies the test names further down, so each text has to be a valid name: letters and
// digits only.
void PrintTo(ScriptedTransport::Mode mode, std::ostream* os) {
  *os << (mode == ScriptedTransport::Mode::Twice   ? "Twice"
          : mode == ScriptedTransport::Mode::Never ? "Never"
                                                   : "NoBody");
}

// Does not derive from HttpTest, whose world is built with the default transport and whose server
// would go unused.
class ScriptedTransportTest : public ::testing::TestWithParam<ScriptedTransport::Mode> {};

TEST_P(ScriptedTransportTest, CompletionComesExactlyOnce) {
  const auto mode = GetParam();
  // The transport is replaced while the world is being set up, before any request can have used
  // the default one.
  SimWorld world(SimWorld::Options::withConfig([mode](PlatformConfig&) {
    Platform::configureBackends(
        [&](PlatformBackends& backends) { backends.httpTransport = std::make_shared<ScriptedTransport>(mode); });
  }));
  OperationQueue queue("brisko:Scripted", 1);
  std::mutex m;
  std::vector<Outcome> outcomes;
  sendAsynchronousRequest(UrlRequest("https://service.kelto.invalid/x"), queue,
                          [&](auto response, auto data, auto error) {
                            std::lock_guard<std::mutex> lock(m);
                            // Every call appends an entry, so a second completion shows up as a
                            // second element instead of overwriting the first.
                            outcomes.push_back(Outcome{1, queue.isCurrent(), response, data, error, 0});
                          });
  ASSERT_TRUE(world.runUntilIdle());
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].onGivenQueue);
  switch (mode) {
    case ScriptedTransport::Mode::Twice: EXPECT_EQ(text(outcomes[0].data), "{}"); break;
    case ScriptedTransport::Mode::Never:
      // A callback that was dropped uncalled gives an error and no response.
      ASSERT_TRUE(outcomes[0].error);
      EXPECT_FALSE(outcomes[0].response);
      break;
    case ScriptedTransport::Mode::NoBody:
      // What the transport says is passed on unchanged: a status-200 reply without body data.
      ASSERT_TRUE(outcomes[0].response);
      EXPECT_EQ(outcomes[0].response->statusCode(), 200);
      EXPECT_FALSE(outcomes[0].data);
      EXPECT_FALSE(outcomes[0].error);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ScriptedTransportTest,
                         ::testing::Values(ScriptedTransport::Mode::Twice, ScriptedTransport::Mode::Never,
                                           ScriptedTransport::Mode::NoBody),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

TEST(HttpCap, ReplyLargerThanTheCapIsAnErrorNotACrash) {
  SimWorld world(SimWorld::Options::withConfig([](PlatformConfig&) {
    Platform::configureBackends([&](PlatformBackends& backends) {
      // The cap is 1024 bytes, small enough to test its exact edge.
      backends.httpTransport = std::make_shared<CurlHttpTransport>(CurlHttpTransport::Options{1024});
    });
  }));
  LoopbackServer server;
  OperationQueue queue("brisko:HttpCap", 1);
  struct Case {
    const char* path;
    std::size_t size;
    bool chunked;
    bool fits;
  };
  // 1024 bytes fit and 1025 do not, so the cap itself is allowed. The chunked replies announce no
  // length in advance, so there the limit can only be applied by counting the bytes as they
  // arrive.
  const Case cases[] = {{"/exact", 1024, false, true},
                        {"/declared", 1025, false, false},
                        {"/chunked-fits", 1024, true, true},
                        {"/chunked", 64 * 1024, true, false}};
  for (const Case& c : cases) {
    LoopbackReply reply;
    reply.body = std::string(c.size, 'z');
    reply.chunked = c.chunked;
    server.reply(c.path, reply);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::mutex m;
    std::optional<UrlError> error;
    std::size_t bytes = 0;
    int calls = 0;
    sendAsynchronousRequest(UrlRequest(server.url(c.path)), queue, [&](auto, auto data, auto e) {
      std::lock_guard<std::mutex> lock(m);
      ++calls;
      error = e;
      bytes = data ? data->size() : 0;
    });
    // The completion refers to variables of this loop round, so it has to have run before the
    // round ends.
    ASSERT_TRUE(world.runUntilIdle());
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(calls, 1);
    if (c.fits) {
      EXPECT_FALSE(error);
      EXPECT_EQ(bytes, c.size);
    } else {
      ASSERT_TRUE(error);
      // Has a code of its own, so a caller can tell an oversized reply from a connection that
      // failed.
      EXPECT_EQ(error->code(), UrlError::kDataLengthExceedsMaximum);
    }
  }
}

TEST(UrlErrorText, NamesTheEndpointWithoutTheQueryThatCarriesTheUserId) {
  const auto error =
      UrlError::make(UrlError::kTimedOut, std::string("http://127.0.0.1:9/place/detect?app_id=a&user_id=u-42#f"), "");
  // The closing quote directly after "detect" is the point: it shows that both the query and the
  // fragment have been cut off.
  EXPECT_NE(error.debugDescription().find("url='http://127.0.0.1:9/place/detect'"), std::string::npos)
      << error.debugDescription();
  // Searches the whole text, so the id may not turn up outside the url part either.
  EXPECT_EQ(error.debugDescription().find("u-42"), std::string::npos) << error.debugDescription();
}

TEST(UrlRequest, HeaderFieldsIgnoreLetterCase) {
  UrlRequest r("http://a/");
  r.setValue("text/plain", "content-type");
  // Setting replaces the value but keeps the name as first written, so the field remains
  // "content-type".
  r.setValue("application/json", "Content-Type");
  r.addValue("application/json", "Accept");
  // Adding appends after a comma, in call order, and here too the first spelling of the name
  // stays.
  r.addValue("text/plain", "ACCEPT");
  EXPECT_EQ(r.allHttpHeaderFields(),
            (HttpHeaders{{"content-type", "application/json"}, {"Accept", "application/json, text/plain"}}));
  // Setting no value removes the field, whatever the case of the name.
  r.setValue(std::nullopt, "CONTENT-TYPE");
  EXPECT_FALSE(r.valueForHttpHeaderField("Content-Type"));
  EXPECT_EQ(r.httpMethod(), "GET");
  EXPECT_EQ(r.timeoutInterval(), 60.0);
}

}  // namespace
