/*
 * Sends HTTP requests through libcurl and brings their answers back to the caller's operation
 * queue. sendAsynchronousRequest wraps the completion in a Delivery and passes the request to the
 * configured transport, or to a shared CurlHttpTransport when none is configured. There, start
 * queues a Transfer and one worker thread configures it, drives it on the multi handle and hands
 * its result to Delivery. Callers and the worker share just the incoming list and the stopping
 * flag, both under the Impl's mutex; the running transfers belong to the worker alone. The worker
 * starts once the Impl is held by a shared_ptr, and stop must run before the last outside owner
 * lets go.
 */
#include "platform/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/SerialQueue.h"
#include "platform/Sync.h"
#include "platform/WorkTracker.h"

namespace kelto::platform {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: tolower is undefined for a negative char, which a byte above 127
           // can be. The size test before it keeps std::equal from reading past the end of b.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The first match wins, so when a reply repeats a field the later values are reachable only
// through the full header list.
std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view field) {
  for (const auto& [name, value] : headers) {
    if (equalsIgnoringCase(name, field)) return value;
  }
  return std::nullopt;
}

// RFC 9110 token characters: what a method or a header name may hold.
bool isToken(std::string_view s) {
  // An empty name or method is no token. "X-Id" passes, "X Id" fails at the space.
  if (s.empty()) return false;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// A value may not end the header line early or smuggle in another one.
bool isHeaderValue(std::string_view s) {
  // A zero byte is refused too, because configure hands the line to libcurl as a C string, which
  // would end there. An empty value passes.
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Returns a copy, as the view points into libcurl's buffer, which is valid only during the header
// callback. Line ends are cut from the back only: " text/html\r\n" becomes "text/html", and a
// blank input becomes an empty string.
std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// Folds libcurl's many codes into the few the callers distinguish. A transfer that onBody breaks
// off ends as a write error, which would land in the default here, so resultOf checks the
// oversized flag before it asks this function.
int urlErrorCodeFor(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return UrlError::kTimedOut;
    case CURLE_URL_MALFORMAT: return UrlError::kBadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return UrlError::kUnsupportedUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return UrlError::kCannotFindHost;
    case CURLE_COULDNT_CONNECT: return UrlError::kCannotConnectToHost;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return UrlError::kNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return UrlError::kBadServerResponse;
    case CURLE_FILESIZE_EXCEEDED: return UrlError::kDataLengthExceedsMaximum;
    case CURLE_PEER_FAILED_VERIFICATION: return UrlError::kServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return UrlError::kSecureConnectionFailed;
    default: return UrlError::kUnknown;
  }
}

// About a hundred days: far beyond any real timeout, and small enough for every clock type.
constexpr double kMaxTimeoutSeconds = 1e7;

// Transports may be made on several threads, so call_once lets one of them initialise libcurl
// while the others wait. It has to happen before the first multi handle is made.
void ensureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Hands a transport's answer to the caller's queue exactly once and keeps the request counted as
// work until then. A transport that lets go of its `done` without calling it still gets an answer
// delivered, from the destructor.
class Delivery {
 public:
  Delivery(OperationQueue& queue, UrlCompletion completion, std::optional<std::string> url)
      : queue_(queue), completion_(std::move(completion)), url_(std::move(url)), token_(std::in_place) {}

  ~Delivery() {
    // Reached without an answer when the last copy of the transport's callback is destroyed
    // uncalled; the completion then still runs, with kUnknown.
    if (!delivered_.load()) {
      deliver(HttpTransportResult{std::nullopt, std::nullopt,
                                  UrlError::make(UrlError::kUnknown, url_, "the transport gave no answer")});
    }
  }

  void deliver(HttpTransportResult result) {
    // The exchange lets exactly one caller through, even if two threads answer at once, so the
    // moves out of completion_ below cannot happen twice.
    if (delivered_.exchange(true)) {
      logLine(LogLevel::Error, "Http.sendAsynchronousRequest : the transport answered the request for '" +
                                   url_.value_or("") + "' twice; the second answer is dropped");
      return;
    }
    // Ensures the completion gets a response or an error, so it never has to handle both being
    // absent.
    if (!result.response && !result.error) {
      result.error =
          UrlError::make(UrlError::kBadServerResponse, url_, "the transport gave neither a reply nor an error");
    }
    // The completion runs as an operation on the caller's queue, not on the transport's thread.
    // The operation is added before the token is released, so the work count has no gap between
    // the two.
    queue_.addOperation([completion = std::move(completion_), result = std::move(result)]() mutable {
      if (completion) completion(std::move(result.response), std::move(result.data), std::move(result.error));
    });
    // The queue counts the completion from here on.
    token_.reset();
  }

 private:
  // Held by reference: the queue has to outlive the request, up to the moment the answer is added
  // to it.
  OperationQueue& queue_;
  UrlCompletion completion_;
  std::optional<std::string> url_;
  std::optional<WorkToken> token_;
  std::atomic<bool> delivered_{false};
};

}  // namespace

// ---- UrlRequest, HttpUrlResponse, UrlError ----

UrlRequest::UrlRequest(std::optional<std::string> url, UrlRequestCachePolicy cachePolicy, double timeoutInterval)
    : url_(std::move(url)), timeout_(timeoutInterval), cachePolicy_(cachePolicy) {}

// Takes the string as it is; the curl transport checks it when the request is sent and answers
// kBadUrl if it is not a token.
void UrlRequest::setHttpMethod(std::string method) { method_ = std::move(method); }

std::optional<std::string> UrlRequest::valueForHttpHeaderField(std::string_view field) const {
  return headerValue(headers_, field);
}

// No value removes the entries of that name in whatever case they are written. Otherwise the first
// match is overwritten in place and keeps its original spelling: setting "content-type" over
// "Content-Type" changes the value, not the name.
void UrlRequest::setValue(std::optional<std::string> value, std::string_view field) {
  auto it =
      std::find_if(headers_.begin(), headers_.end(), [&](const auto& h) { return equalsIgnoringCase(h.first, field); });
  if (!value) {
    headers_.erase(std::remove_if(headers_.begin(), headers_.end(),
                                  [&](const auto& h) { return equalsIgnoringCase(h.first, field); }),
                   headers_.end());
    return;
  }
  if (it == headers_.end()) {
    headers_.emplace_back(std::string(field), std::move(*value));
  } else {
    it->second = std::move(*value);
  }
}

// Joins onto an existing field instead of adding a second entry: "a" and then "b" give "a, b".
void UrlRequest::addValue(const std::string& value, std::string_view field) {
  auto it =
      std::find_if(headers_.begin(), headers_.end(), [&](const auto& h) { return equalsIgnoringCase(h.first, field); });
  if (it == headers_.end()) {
    headers_.emplace_back(std::string(field), value);
  } else {
    it->second += ", " + value;
  }
}

std::optional<std::string> HttpUrlResponse::valueForHttpHeaderField(std::string_view field) const {
  return headerValue(headers_, field);
}

std::string UrlError::descriptionForCode(int code) {
  switch (code) {
    case kCancelled: return "The request was cancelled.";
    case kBadUrl: return "The URL is not valid.";
    case kTimedOut: return "The request timed out.";
    case kUnsupportedUrl: return "The URL is not supported.";
    case kCannotFindHost: return "A server with the specified host name could not be found.";
    case kCannotConnectToHost: return "Could not connect to the server.";
    case kNetworkConnectionLost: return "The network connection was lost.";
    case kBadServerResponse: return "The server's reply could not be read.";
    case kDataLengthExceedsMaximum: return "The reply is larger than allowed.";
    case kSecureConnectionFailed: return "A secure connection to the server could not be made.";
    case kServerCertificateUntrusted: return "The certificate of the server is not valid.";
    default: return "An unknown error occurred.";
  }
}

UrlError UrlError::make(int code, const std::optional<std::string>& url, std::string_view reason) {
  std::string description = descriptionForCode(code);
  // The debug text ends up in log lines, and the services' query carries the user id: name the
  // endpoint only.
  std::string endpoint = url.value_or("");
  endpoint = endpoint.substr(0, endpoint.find_first_of("?#"));
  std::string debug = "UrlError code=" + std::to_string(code) + " \"" + description + "\" url='" + endpoint + "'";
  if (!reason.empty()) debug += " reason='" + std::string(reason) + "'";
  return UrlError(code, std::move(description), std::move(debug));
}

// ---- the libcurl transport ----

struct CurlHttpTransport::Impl : std::enable_shared_from_this<CurlHttpTransport::Impl> {
  using SteadyClock = std::chrono::steady_clock;

  // One request from start to answer. libcurl keeps pointers to this object, its error buffer and
  // its request body, so it lives on the heap behind a unique_ptr and must not change address
  // while the easy handle exists.
  struct Transfer {
    UrlRequest request;
    std::function<void(HttpTransportResult)> done;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::size_t maxBytes = 0;
    HttpData body;
    HttpHeaders replyHeaders;
    bool oversized = false;
    double idleSeconds = UrlRequest::kDefaultTimeoutInterval;
    SteadyClock::time_point lastActivity = SteadyClock::now();
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    char errorText[CURL_ERROR_SIZE] = {};

    ~Transfer() {
      // The easy handle goes first, as it still refers to the header list. It must already be off
      // the multi handle by then.
      if (easy) curl_easy_cleanup(easy);
      if (headers) curl_slist_free_all(headers);
    }
  };

  explicit Impl(Options o) : options(o) {
    ensureCurlGlobalInit();
    multi = curl_multi_init();
  }

  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
  }

  void startWorker() {
    // Separate from the constructor because shared_from_this needs a shared_ptr that already owns
    // the object. The captured pointer keeps the Impl alive until run returns, even if the
    // transport is gone earlier.
    worker = std::thread([self = shared_from_this()] { self->run(); });
  }

  void stop() {
    {
      MutexLock lock(&m);
      stopping = true;
    }
    // Ends the worker's poll at once; without it the stop could wait for up to a second.
    if (multi) curl_multi_wakeup(multi);
    if (!worker.joinable()) return;
    // True when the transport is destroyed from inside a done callback, which runs on the worker.
    // A thread cannot join itself.
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // the worker holds the Impl and ends by itself
    } else {
      worker.join();
    }
  }

  void enqueue(std::unique_ptr<Transfer> t) {
    {
      MutexLock lock(&m);
      // The flag is tested under the same lock with which run takes the list and reads the flag. A
      // transfer is therefore either seen by the worker or refused here, and none is left behind
      // in the list.
      if (!stopping) {
        incoming.push_back(std::move(t));
        t = nullptr;
      }
    }
    // Still set only when the transfer was refused. It is answered outside the lock, on the
    // calling thread, so that done may call into the transport again.
    if (t) {
      auto error = UrlError::make(UrlError::kCancelled, t->request.url(), "the transport has stopped");
      finish(std::move(t), std::move(error));
      return;
    }
    curl_multi_wakeup(multi);
  }

  static void finish(std::unique_ptr<Transfer> t, HttpTransportResult result) {
    auto done = std::move(t->done);
    // The transfer and its handle are released before the callback runs, so done must already be
    // moved out and the result must not point into the transfer.
    t.reset();
    if (done) done(std::move(result));
  }

  static void finish(std::unique_ptr<Transfer> t, UrlError error) {
    finish(std::move(t), HttpTransportResult{std::nullopt, std::nullopt, std::move(error)});
  }

  static void noteActivity(Transfer* t) { t->lastActivity = SteadyClock::now(); }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    noteActivity(t);
    // A body of exactly maxBytes is accepted: with a limit of 100 and 90 held, 10 more bytes pass
    // and 11 end the transfer. This counts what really arrives, so it also holds when the server
    // declares no length.
    if (t->body.size() + n > t->maxBytes) {
      t->oversized = true;
      return 0;  // makes libcurl end the transfer
    }
    t->body.insert(t->body.end(), data, data + n);
    return n;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    noteActivity(t);
    std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") {
      t->replyHeaders.clear();  // a new status line (an interim 1xx reply came first)
      return n;
    }
    // libcurl passes one header line per call. The split is at the first colon, so a value such as
    // a URL keeps its own; the blank line that closes the headers has no colon and is skipped.
    if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      t->replyHeaders.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return n;
  }

  static int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* t = static_cast<Transfer*>(user);
    // libcurl calls this regularly even when nothing moves, so only a changed count is activity.
    // The upload count keeps a long request body from looking idle while no reply has come yet.
    if (downloaded != t->lastDown || uploaded != t->lastUp) {
      t->lastDown = downloaded;
      t->lastUp = uploaded;
      noteActivity(t);
    }
    return 0;
  }

  // Sets the transfer up; an error when the request cannot be sent as it stands.
  std::optional<UrlError> configure(Transfer& t) {
    const UrlRequest& r = t.request;
    if (!r.url() || r.url()->empty())
      return UrlError::make(UrlError::kUnsupportedUrl, r.url(), "the request has no URL");
    const std::string& method = r.httpMethod();
    if (!isToken(method)) return UrlError::make(UrlError::kBadUrl, r.url(), "the method is not a valid token");
    for (const auto& [name, value] : r.allHttpHeaderFields()) {
      if (!isToken(name) || !isHeaderValue(value)) {
        return UrlError::make(UrlError::kBadUrl, r.url(), "the header field '" + name + "' is not valid");
      }
    }
    t.easy = curl_easy_init();
    if (!t.easy) return UrlError::make(UrlError::kUnknown, r.url(), "no transfer could be made");
    t.maxBytes = options.maxReplyBytes;
    // A timeout that is not a positive number means the default; a huge one is held to a bound that
    // keeps the clock arithmetic below in range.
    const double asked = r.timeoutInterval();
    // With 30 asked, the transfer may be idle for 30 s; NaN, 0 and -5 give the default. The same
    // figure, times kDeadlineTimeouts, bounds the whole transfer below, so a reply that trickles
    // in steadily ends too.
    t.idleSeconds =
        std::isfinite(asked) && asked > 0 ? std::min(asked, kMaxTimeoutSeconds) : UrlRequest::kDefaultTimeoutInterval;

    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, r.url()->c_str());
    // Another scheme, such as file, fails with CURLE_UNSUPPORTED_PROTOCOL and is reported as
    // kUnsupportedUrl.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed: a 302 comes back to the caller as an ordinary response with its
    // Location header.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which does not work reliably in a process
    // with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorText);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    // The progress callback is off by default; without this line onProgress would not run and
    // uploads would not count as activity.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    // Lets libcurl refuse a reply by its declared length before the body is read; onBody covers
    // the rest.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.maxBytes));
    // libcurl ends the transfer with CURLE_OPERATION_TIMEDOUT, which completes as kTimedOut.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(t.idleSeconds * kDeadlineTimeouts * 1000.0)));

    const HttpData& body = r.httpBody();
    // POST, PUT and PATCH go out as requests with a body even when it is empty, so they carry a
    // length of 0. The comparison is case-sensitive, as HTTP methods are.
    const bool sendsBody = !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "HEAD") {
      // NOBODY, not just the method name, is needed for HEAD: otherwise libcurl would wait for the
      // body that the reply's Content-Length announces.
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
      // The explicit size lets the body hold zero bytes; libcurl would otherwise measure it as a C
      // string.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // libcurl does not copy the body, so it is read from the transfer's own request. The empty
      // string stands in for a null pointer, which would make libcurl ask a read callback for the
      // data.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
      // POSTFIELDS turns the request into a POST, so other methods put their name back. A GET with
      // a body passes through here and is sent as GET.
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    for (const auto& [name, value] : r.allHttpHeaderFields()) {
      // "Name;" is how libcurl is told to send a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      t.headers = curl_slist_append(t.headers, line.c_str());
    }
    // libcurl would add these by itself: a form content type for a body and, for a larger body,
    // "Expect: 100-continue". The request goes out with only what it says.
    if (sendsBody && !r.valueForHttpHeaderField("Content-Type"))
      t.headers = curl_slist_append(t.headers, "Content-Type:");
    // A name followed by a bare colon tells libcurl to leave that header out. A caller who sets
    // the field, even to an empty value, keeps it.
    if (!r.valueForHttpHeaderField("Expect")) t.headers = curl_slist_append(t.headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    // Restarts the idle clock, so time spent waiting in the incoming list does not count against
    // the timeout.
    t.lastActivity = SteadyClock::now();
    return std::nullopt;
  }

  HttpTransportResult resultOf(Transfer& t, CURLcode code) {
    const auto& url = t.request.url();
    // Comes before the general error branch, since an oversized body also ends with a libcurl
    // error whose text would hide the cause.
    if (t.oversized || code == CURLE_FILESIZE_EXCEEDED) {
      return {std::nullopt, std::nullopt,
              UrlError::make(UrlError::kDataLengthExceedsMaximum, url,
                             "the reply body exceeds " + std::to_string(t.maxBytes) + " bytes")};
    }
    if (code != CURLE_OK) {
      // The error buffer has the more specific text but may be empty; the generic text for the
      // code then serves.
      std::string reason = t.errorText[0] ? t.errorText : curl_easy_strerror(code);
      return {std::nullopt, std::nullopt, UrlError::make(urlErrorCodeFor(code), url, reason)};
    }
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    // Any status from 100 to 999 is a response, so a 404 or 500 reaches the caller as a reply and
    // not as an error. A status of 0 means that libcurl saw no HTTP status.
    if (status < 100 || status > 999) {
      return {std::nullopt, std::nullopt, UrlError::make(UrlError::kBadServerResponse, url, "no HTTP status")};
    }
    // The URL is present, as configure refuses a request without one. Headers and body are moved
    // out, so this can be done once per transfer.
    return {HttpUrlResponse(*url, static_cast<int>(status), std::move(t.replyHeaders)), std::move(t.body),
            std::nullopt};
  }

  // The worker's loop: take new transfers, let libcurl move data, answer those finished, time out
  // the idle ones, then sleep. The done callbacks run here without the lock, so they may start
  // further requests, but a slow one holds up the other transfers.
  void run() {
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      bool stop = false;
      {
        MutexLock lock(&m);
        fresh.swap(incoming);
        stop = stopping;
      }
      if (stop) {
        for (auto& [easy, t] : active) {
          // Handles leave the multi handle before finish destroys them. The running transfers join
          // the ones not yet begun, and both are answered with kCancelled.
          curl_multi_remove_handle(multi, easy);
          fresh.push_back(std::move(t));
        }
        active.clear();
        for (auto& t : fresh) {
          auto error = UrlError::make(UrlError::kCancelled, t->request.url(), "the transport has stopped");
          finish(std::move(t), std::move(error));
        }
        return;
      }
      for (auto& t : fresh) {
        // A request that cannot be set up is answered at once and never reaches the multi handle.
        if (auto error = configure(*t)) {
          finish(std::move(t), std::move(*error));
          continue;
        }
        CURL* easy = t->easy;
        curl_multi_add_handle(multi, easy);
        active.emplace(easy, std::move(t));
      }

      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active.find(msg->easy_handle);
        // Copied before the handle is removed, because the removal invalidates msg.
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi, msg->easy_handle);
        if (it == active.end()) continue;
        auto t = std::move(it->second);
        active.erase(it);
        auto result = resultOf(*t, code);
        finish(std::move(t), std::move(result));
      }

      // The idle timeout: time since the transfer last moved a byte (or saw a header).
      const auto now = SteadyClock::now();
      // The longest sleep; the loop below shortens it to the nearest idle limit.
      auto wait = std::chrono::milliseconds(1000);
      for (auto it = active.begin(); it != active.end();) {
        Transfer& t = *it->second;
        const auto limit =
            std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(t.idleSeconds));
        const auto idle = now - t.lastActivity;
        if (idle >= limit) {
          curl_multi_remove_handle(multi, it->first);
          auto done = std::move(it->second);
          // Erasing returns the next entry, so this branch must not advance the iterator as well.
          it = active.erase(it);
          const std::string reason = "no progress for " + std::to_string(done->idleSeconds) + " s";
          auto url = done->request.url();
          finish(std::move(done), UrlError::make(UrlError::kTimedOut, url, reason));
          continue;
        }
        // With a limit of 60 s and 59.5 s idle, the wait becomes 501 ms. The extra millisecond
        // makes up for the cast rounding down; 0.4 ms left would otherwise give 0 and a busy loop.
        wait = std::min(
            wait, std::chrono::duration_cast<std::chrono::milliseconds>(limit - idle) + std::chrono::milliseconds(1));
        ++it;
      }
      // Returns early when a socket is ready or on a wakeup. A wakeup sent before the poll begins
      // still counts, so a transfer queued just after the list was taken is not delayed.
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }

  Options options;
  CURLM* multi = nullptr;
  Mutex m;
  std::deque<std::unique_ptr<Transfer>> incoming GUARDED_BY(m);
  bool stopping GUARDED_BY(m) = false;
  std::thread worker;
};

CurlHttpTransport::CurlHttpTransport() : CurlHttpTransport(Options{}) {}

CurlHttpTransport::CurlHttpTransport(Options options) : impl_(std::make_shared<Impl>(options)) { impl_->startWorker(); }

// Unfinished requests are answered with kCancelled. Unless this runs on the worker itself, the
// join means those callbacks have returned before the destructor does.
CurlHttpTransport::~CurlHttpTransport() { impl_->stop(); }

void CurlHttpTransport::start(UrlRequest request, std::function<void(HttpTransportResult)> done) {
  auto t = std::make_unique<Impl::Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  impl_->enqueue(std::move(t));
}

HttpTransport& httpTransport() {
  const auto& configured = Platform::instance().backends().httpTransport;
  if (configured) return *configured;
  // Made on first use and never destroyed, so requests late in the process still find it and no
  // static destructor has to join the worker.
  static auto* transport = new CurlHttpTransport();
  return *transport;
}

void sendAsynchronousRequest(const UrlRequest& request, OperationQueue& queue, UrlCompletion completion) {
  // Shared because std::function needs a copyable callable, and because the destructor's fallback
  // answer must wait until the transport's last copy is gone.
  auto delivery = std::make_shared<Delivery>(queue, std::move(completion), request.url());
  try {
    httpTransport().start(request, [delivery](HttpTransportResult result) { delivery->deliver(std::move(result)); });
  } catch (const std::exception& e) {
    // A transport that throws from start still leads to an answer through the queue. If it had
    // already answered before throwing, deliver drops this one.
    delivery->deliver(
        HttpTransportResult{std::nullopt, std::nullopt, UrlError::make(UrlError::kUnknown, request.url(), e.what())});
  } catch (...) {
    delivery->deliver(HttpTransportResult{std::nullopt, std::nullopt,
                                          UrlError::make(UrlError::kUnknown, request.url(), "the transport failed")});
  }
}

}  // namespace kelto::platform
