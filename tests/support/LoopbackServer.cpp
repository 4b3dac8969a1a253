/*
 * Answers HTTP requests on the loopback address with replies that a test scripts per path, and
 * keeps a record of what arrived. A request reaches Impl::handle on a server thread, which records
 * it, wakes waitForRequests, picks the reply through replyFor and sends it whole, chunked, dripped
 * or stalled. One mutex guards the record, the scripts, the default reply and the two flags that
 * end a wait. Held replies sleep on a condition variable that release() and the destructor signal,
 * so the destructor can join the server thread.
 */
#include "support/LoopbackServer.h"

// The system's cpp-httplib is a compiled library; its header must see the options it was built
// with, or the two disagree on the layout of its types.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace kelto::testing {
namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  // The size check comes first because this form of std::equal reads as many characters from b as
  // a has. The casts keep bytes above 127 from reaching tolower as negative values, which is
  // undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// cpp-httplib files the peer's addresses among the request headers; they were never sent.
bool isServerAddedHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// cpp-httplib builds some tables lazily, as function-local statics, while it parses the first
// request. Its own code is not instrumented, so ThreadSanitizer sees two worker threads parsing the
// first requests at once as a race on those tables. A throwaway server answers a few requests
// first and is joined, which orders those initialisations before every later server thread.
void warmUpHttplib() {
  static std::once_flag once;
  // Servers constructed at the same time wait here until the warm-up thread has been joined. The
  // early return on a failed bind also counts as done, so the warm-up is then not tried again.
  std::call_once(once, [] {
    httplib::Server warm;
    warm.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    warm.Post(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    warm.set_keep_alive_max_count(1);
    const int port = warm.bind_to_any_port("127.0.0.1");
    if (port <= 0) return;
    std::thread t([&warm] { warm.listen_after_bind(); });
    httplib::Client client("127.0.0.1", port);
    client.Get("/warm?x=1");
    client.Post("/warm", std::string(10, 'x'), "application/octet-stream");
    while (!warm.is_running()) std::this_thread::yield();  // a stop before the loop runs is lost
    warm.stop();
    t.join();
  });
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (equalsIgnoringCase(n, name)) return v;
  }
  return std::nullopt;
}

struct LoopbackServer::Impl {
  struct Script {
    std::vector<LoopbackReply> replies;  // used in turn, the last one repeats
    // Index of the next reply, which stops growing at replies.size().
    std::size_t next = 0;
    // When set, it is used instead of replies, which replyWith leaves empty.
    std::function<LoopbackReply(const RecordedRequest&)> handler;
  };

  httplib::Server server;
  int port = -1;
  std::thread thread;

  // Mutable, like arrived, so that the const readers can lock and wait.
  mutable std::mutex m;
  mutable std::condition_variable arrived;
  std::condition_variable gate;
  // Stays true once set, so after release() later stalls, delays and drip pauses end at once too.
  bool released = false;
  bool stopping = false;
  std::vector<RecordedRequest> recorded;
  std::map<std::string, Script> scripts;
  LoopbackReply defaultReply = [] {
    LoopbackReply r;
    r.status = 404;
    r.contentType = "text/plain";
    return r;
  }();

  LoopbackReply replyFor(const RecordedRequest& request) {
    std::function<LoopbackReply(const RecordedRequest&)> handler;
    {
      std::lock_guard<std::mutex> lock(m);
      auto it = scripts.find(request.path);
      if (it == scripts.end()) return defaultReply;
      Script& s = it->second;
      if (!s.handler) {
        // With two replies, next runs 0, 1, 2 and stays there, so the third and later requests
        // take min(2, 1) = 1, the last reply. The subtraction needs a non-empty list, which
        // replySequence ensures.
        const std::size_t i = std::min(s.next, s.replies.size() - 1);
        if (s.next < s.replies.size()) ++s.next;
        return s.replies[i];
      }
      // Copied so that it can run after the lock is dropped. The mutex is not recursive, so a
      // handler that calls requests() or reply() on this server would otherwise deadlock, and a
      // slow one would block other requests.
      handler = s.handler;
    }
    return handler(request);
  }

  // Waits for release or stop; with a limit, also until the limit passes.
  void hold(std::optional<double> seconds) {
    std::unique_lock<std::mutex> lock(m);
    // As the wait's predicate this covers spurious wake-ups and a flag that was set before the
    // wait began.
    auto done = [&] { return released || stopping; };
    if (seconds) {
      gate.wait_for(lock, std::chrono::duration<double>(*seconds), done);
    } else {
      gate.wait(lock, done);
    }
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    // Splits at the first "?" only: "/a?x=1?y" gives path "/a" and query "x=1?y". "/a?" gives an
    // empty query, which differs from none.
    const auto q = req.target.find('?');
    r.path = req.target.substr(0, q);
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) {
      if (!isServerAddedHeader(name)) r.headers.emplace_back(name, value);
    }
    r.body = req.body;
    {
      // Recorded before the reply is chosen, so a test can wait for a request that is still
      // stalled, and a replyWith handler finds its own request in requests().
      std::lock_guard<std::mutex> lock(m);
      recorded.push_back(r);
    }
    arrived.notify_all();

    LoopbackReply reply = replyFor(r);
    // A delay and a stall can both apply, the delay first, and both come before the status line is
    // sent.
    if (reply.delaySeconds > 0) hold(reply.delaySeconds);
    if (reply.stall) hold(std::nullopt);

    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    // The body modes exclude each other: chunked wins over dripSeconds, which wins over
    // stallAfterBodyBytes.
    if (reply.chunked) {
      // The provider runs after this function has returned and reply is gone, so it shares
      // ownership of the body.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      res.set_chunked_content_provider(reply.contentType.c_str(), [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        // A body of 1200 bytes goes out as 512, 512 and 176, and the next call finds the offset at
        // the end and finishes.
        const std::size_t n = std::min<std::size_t>(512, body->size() - offset);
        return sink.write(body->data() + offset, n);
      });
      return;
    }
    if (reply.dripSeconds) {
      auto body = std::make_shared<std::string>(std::move(reply.body));
      res.set_content_provider(
          body->size(), reply.contentType.c_str(),
          [this, body, pause = *reply.dripSeconds](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // The pause comes before each byte, the first included: three bytes at 0.5 seconds
            // take about 1.5 seconds.
            hold(pause);
            {
              std::lock_guard<std::mutex> lock(m);
              // Returning false breaks off the transfer, so stopping the server does not have to
              // wait for the remaining bytes.
              if (stopping) return false;
            }
            return sink.write(body->data() + offset, 1);
          });
      return;
    }
    if (!reply.stallAfterBodyBytes) {
      res.set_content(reply.body, reply.contentType.c_str());
      return;
    }
    // Clamped to the body, so a limit at or beyond its length sends everything and never stalls.
    const std::size_t head = std::min(*reply.stallAfterBodyBytes, reply.body.size());
    auto body = std::make_shared<std::string>(std::move(reply.body));
    res.set_content_provider(body->size(), reply.contentType.c_str(),
                             [this, body, head](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // For 10 bytes and a head of 4, the first call sends 4 bytes, and
                               // the second, at offset 4, holds and then sends the other 6. A head
                               // of 0 holds on the first call.
                               if (offset < head) return sink.write(body->data() + offset, head - offset);
                               hold(std::nullopt);
                               {
                                 // hold returns for release and for stop alike, so the flag
                                 // decides whether the rest is sent or the transfer is cut.
                                 std::lock_guard<std::mutex> lock(m);
                                 if (stopping) return false;
                               }
                               return sink.write(body->data() + offset, body->size() - offset);
                             });
  }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  warmUpHttplib();
  // The raw pointer stays valid because the destructor joins the server thread before impl_ is
  // destroyed.
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Patch(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->server.Options(".*", handler);
  // One request per connection: an idle keep-alive connection would hold the server's stop for
  // seconds.
  impl_->server.set_keep_alive_max_count(1);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) {
    std::fprintf(stderr, "LoopbackServer: could not bind to 127.0.0.1\n");
    std::abort();
  }
  // The socket already listens, so a request made before the loop starts waits in the backlog.
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  // A stop() that comes before the accept loop runs is lost and the loop would never end, so the
  // server counts as started only once the loop is running.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!impl_->server.is_running()) {
    if (std::chrono::steady_clock::now() > guard) {
      std::fprintf(stderr, "LoopbackServer: the server did not start\n");
      std::abort();
    }
    std::this_thread::yield();
  }
}

LoopbackServer::~LoopbackServer() {
  {
    // The flag is set under the mutex so that a thread about to sleep in hold cannot miss the
    // notification. The gate opens before the stop and join, since a reply still being held would
    // keep the join from returning.
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->stopping = true;
  }
  impl_->gate.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string LoopbackServer::url(const std::string& pathAndQuery) const { return baseUrl() + pathAndQuery; }

void LoopbackServer::reply(const std::string& path, LoopbackReply reply) { replySequence(path, {std::move(reply)}); }

void LoopbackServer::replySequence(const std::string& path, std::vector<LoopbackReply> replies) {
  // An empty list becomes a single default reply, status 200 with an empty body, because replyFor
  // needs at least one.
  if (replies.empty()) replies.push_back(LoopbackReply{});
  std::lock_guard<std::mutex> lock(impl_->m);
  // Replaces whatever was scripted for the path, a handler included, and starts the sequence from
  // its first reply.
  impl_->scripts[path] = Impl::Script{std::move(replies), 0, nullptr};
}

void LoopbackServer::replyWith(const std::string& path, std::function<LoopbackReply(const RecordedRequest&)> handler) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->scripts[path] = Impl::Script{{}, 0, std::move(handler)};
}

void LoopbackServer::setDefaultReply(LoopbackReply reply) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->defaultReply = std::move(reply);
}

void LoopbackServer::release() {
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->released = true;
  }
  impl_->gate.notify_all();
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->recorded;
}

// Compares exactly with the path as sent: still percent-encoded, case-sensitive and without the
// query.
std::vector<RecordedRequest> LoopbackServer::requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->m);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t LoopbackServer::requestCount() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->recorded.size();
}

// The count is the total since the start or the last clearRequests(), not new arrivals: with two
// recorded, waiting for one more means asking for 3. False means the time ran out first.
bool LoopbackServer::waitForRequests(std::size_t count, double timeoutSeconds) const {
  std::unique_lock<std::mutex> lock(impl_->m);
  return impl_->arrived.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                 [&] { return impl_->recorded.size() >= count; });
}

// Scripts and their positions stay, so a reply sequence carries on where it was.
void LoopbackServer::clearRequests() {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->recorded.clear();
}

std::string LoopbackServer::refusingUrl(const std::string& pathAndQuery) {
  static std::mutex m;
  static int port = 0;
  std::lock_guard<std::mutex> lock(m);
  // Zero means that no port is reserved yet; later calls reuse the first one.
  if (port == 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    // Binding to port 0 lets the system choose a free port, and getsockname writes that choice
    // back into addr.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::fprintf(stderr, "LoopbackServer: could not reserve a refusing port\n");
      std::abort();
    }
    port = ntohs(addr.sin_port);  // the socket stays open and never listens
  }
  return "http://127.0.0.1:" + std::to_string(port) + pathAndQuery;
}

}  // namespace kelto::testing
