#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto::platform {

class OperationQueue;

// Header fields in the order they were set. Names compare without regard to letter case.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The bytes of a request or reply body.
using HttpData = std::vector<std::uint8_t>;

// Request cache policies with fixed raw values. The transport keeps no cache at all, so every
// policy loads from the network; the value is carried for the callers that set it.
enum class UrlRequestCachePolicy : int {
  UseProtocolCachePolicy = 0,
  ReloadIgnoringLocalCacheData = 1,
  ReturnCacheDataElseLoad = 2,
  ReturnCacheDataDontLoad = 3,
  ReloadIgnoringLocalAndRemoteCacheData = 4,
  ReloadRevalidatingCacheData = 5,
};

// A mutable HTTP request: URL, method, header fields, body, idle timeout and cache policy.
// It is a value; a send takes a copy, so changing the request later does not touch a send in flight.
class UrlRequest {
 public:
  static constexpr double kDefaultTimeoutInterval = 60.0;

  UrlRequest() = default;
  explicit UrlRequest(std::optional<std::string> url,
                      UrlRequestCachePolicy cachePolicy = UrlRequestCachePolicy::UseProtocolCachePolicy,
                      double timeoutInterval = kDefaultTimeoutInterval);

  // The absolute URL text; none when the request has no URL.
  const std::optional<std::string>& url() const { return url_; }
  void setUrl(std::optional<std::string> url) { url_ = std::move(url); }

  // "GET" unless set.
  const std::string& httpMethod() const { return method_; }
  void setHttpMethod(std::string method);

  const HttpHeaders& allHttpHeaderFields() const { return headers_; }
  std::optional<std::string> valueForHttpHeaderField(std::string_view field) const;
  // Replaces every value of the field; none removes the field.
  void setValue(std::optional<std::string> value, std::string_view field);
  // Adds a value; a field that already has one gets ", " and the new value appended.
  void addValue(const std::string& value, std::string_view field);

  // Empty means no body.
  const HttpData& httpBody() const { return body_; }
  void setHttpBody(HttpData body) { body_ = std::move(body); }
  void setHttpBody(std::string_view body) { body_.assign(body.begin(), body.end()); }

  // Seconds without any progress (connecting, sending or receiving) after which the send fails
  // with UrlError::kTimedOut. Zero or less, or no finite number, means the default of 60 seconds.
  // Measured in real time: the network does not run on the simulation's virtual clock. The
  // libcurl transport also ends the whole send after CurlHttpTransport::kDeadlineTimeouts of these.
  double timeoutInterval() const { return timeout_; }
  void setTimeoutInterval(double seconds) { timeout_ = seconds; }

  UrlRequestCachePolicy cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(UrlRequestCachePolicy policy) { cachePolicy_ = policy; }

 private:
  std::optional<std::string> url_;
  std::string method_ = "GET";
  HttpHeaders headers_;
  HttpData body_;
  double timeout_ = kDefaultTimeoutInterval;
  UrlRequestCachePolicy cachePolicy_ = UrlRequestCachePolicy::UseProtocolCachePolicy;
};

// The reply's status line and header fields. Redirects are never followed, so a 3xx status
// arrives as it is, with the URL that was asked for.
class HttpUrlResponse {
 public:
  HttpUrlResponse(std::string url, int statusCode, HttpHeaders headers = {})
      : url_(std::move(url)), statusCode_(statusCode), headers_(std::move(headers)) {}

  const std::string& url() const { return url_; }
  int statusCode() const { return statusCode_; }
  const HttpHeaders& allHeaderFields() const { return headers_; }
  std::optional<std::string> valueForHttpHeaderField(std::string_view field) const;

 private:
  std::string url_;
  int statusCode_;
  HttpHeaders headers_;
};

// A failed send: the URL-loading error code, a one-line description and a debug description
// carrying the code, the URL and the transport's own reason.
class UrlError {
 public:
  static constexpr int kUnknown = -1;
  static constexpr int kCancelled = -999;
  static constexpr int kBadUrl = -1000;
  static constexpr int kTimedOut = -1001;
  static constexpr int kUnsupportedUrl = -1002;
  static constexpr int kCannotFindHost = -1003;
  static constexpr int kCannotConnectToHost = -1004;
  static constexpr int kNetworkConnectionLost = -1005;
  static constexpr int kBadServerResponse = -1011;
  static constexpr int kDataLengthExceedsMaximum = -1103;
  static constexpr int kSecureConnectionFailed = -1200;
  static constexpr int kServerCertificateUntrusted = -1202;

  UrlError(int code, std::string description, std::string debugDescription)
      : code_(code), description_(std::move(description)), debugDescription_(std::move(debugDescription)) {}

  // The standard description for the code, and a debug description naming the URL and the
  // transport's reason (reason may be empty).
  static UrlError make(int code, const std::optional<std::string>& url, std::string_view reason);
  static std::string descriptionForCode(int code);

  int code() const { return code_; }
  const std::string& description() const { return description_; }
  const std::string& debugDescription() const { return debugDescription_; }

 private:
  int code_;
  std::string description_;
  std::string debugDescription_;
};

// What a send ends with: a response and its body (possibly empty), or an error.
struct HttpTransportResult {
  std::optional<HttpUrlResponse> response;
  std::optional<HttpData> data;
  std::optional<UrlError> error;
};

// Carries requests to a server. The default is libcurl; a host or a test may install another
// (PlatformConfig::httpTransport), for example a scripted one for cases loopback cannot produce.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Starts one request and returns. `done` is to be called once, from any thread (also from
  // inside start). A second call is ignored with an error line; a transport that drops `done`
  // without calling it makes the send end with an error.
  virtual void start(UrlRequest request, std::function<void(HttpTransportResult)> done) = 0;
};

// The libcurl transport: one worker thread drives every transfer. It never follows redirects,
// never sends "Expect: 100-continue", keeps no cookies and no cache, verifies TLS peers and host
// names, speaks only http and https, and refuses a reply body larger than maxReplyBytes.
class CurlHttpTransport : public HttpTransport {
 public:
  // Every send also has an overall deadline: this many times its timeout interval after it
  // starts, it ends with UrlError::kTimedOut however it is moving. Without it a server that
  // sends a byte just inside the idle timeout would hold the send (and every upload waiting on
  // it) for ever. Ten leaves the largest event file ample time on a slow link.
  static constexpr double kDeadlineTimeouts = 10.0;

  struct Options {
    std::size_t maxReplyBytes = 16 * 1024 * 1024;
  };

  CurlHttpTransport();
  explicit CurlHttpTransport(Options options);
  // Ends every transfer still running with UrlError::kCancelled, then stops the worker.
  ~CurlHttpTransport() override;
  CurlHttpTransport(const CurlHttpTransport&) = delete;
  CurlHttpTransport& operator=(const CurlHttpTransport&) = delete;

  void start(UrlRequest request, std::function<void(HttpTransportResult)> done) override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with the worker thread
};

// The installed transport: the configuration's, or the process-wide libcurl one.
HttpTransport& httpTransport();

using UrlCompletion = std::function<void(std::optional<HttpUrlResponse> response, std::optional<HttpData> data,
                                         std::optional<UrlError> error)>;

// Sends a copy of the request and returns at once. The completion is added exactly once to
// `queue`, with a response and its body, or with an error. From the send until the completion
// is on the queue the request counts as work in flight (WorkTracker). The queue must outlive
// the send; the library's queues are process-wide and never destroyed.
void sendAsynchronousRequest(const UrlRequest& request, OperationQueue& queue, UrlCompletion completion);

}  // namespace kelto::platform
