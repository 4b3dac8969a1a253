#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelto::testing {

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;                                          // as sent, still percent-encoded, without the query
  std::optional<std::string> query;                          // raw text after "?"; none when the target had no "?"
  std::vector<std::pair<std::string, std::string>> headers;  // as received, sorted by name
  std::string body;                                          // exact bytes

  // First value of a header (names compare without regard to case); none when absent.
  std::optional<std::string> header(const std::string& name) const;
  bool hasHeader(const std::string& name) const { return header(name).has_value(); }
};

// What the server answers on a path.
struct LoopbackReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Wait this many seconds of real time before answering (the server waits, not the test).
  double delaySeconds = 0;
  // Answer nothing until release() or the server stops: a stalled server.
  bool stall = false;
  // Send the status, headers and this many body bytes, then stall before the rest.
  std::optional<std::size_t> stallAfterBodyBytes;
  // Send the body in chunks, without a Content-Length.
  bool chunked = false;
  // Send the body one byte at a time, this many seconds of real time apart: a server that keeps
  // a request moving without ever finishing it.
  std::optional<double> dripSeconds;
};

// A cpp-httplib server bound to 127.0.0.1 on a free port, serving on its own thread. Every
// request is recorded before it is answered. Replies are scripted per path (the path without its
// query); unscripted paths get the default reply (404, empty). Safe from any thread.
class LoopbackServer {
 public:
  LoopbackServer();
  // Releases every stall, stops the server and joins its thread.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string baseUrl() const;
  // baseUrl() + pathAndQuery
  std::string url(const std::string& pathAndQuery) const;

  // Every request on the path gets this reply.
  void reply(const std::string& path, LoopbackReply reply);
  // The requests on the path get these replies in turn; the last one repeats.
  void replySequence(const std::string& path, std::vector<LoopbackReply> replies);
  // The reply is computed from the request (runs on a server thread).
  void replyWith(const std::string& path, std::function<LoopbackReply(const RecordedRequest&)> handler);
  void setDefaultReply(LoopbackReply reply);

  // Lets every stalled reply go on (a stall then answers as if it had not stalled).
  void release();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& path) const;
  std::size_t requestCount() const;
  // Waits (on a condition, with a real-time guard) until at least `count` requests arrived.
  bool waitForRequests(std::size_t count, double timeoutSeconds = 30.0) const;
  void clearRequests();

  // A URL on 127.0.0.1 whose port refuses connections: a socket is bound to it but never listens
  // (kept for the life of the process, so no other server can take the port).
  static std::string refusingUrl(const std::string& pathAndQuery = "/");

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelto::testing
