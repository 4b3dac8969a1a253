#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelto/JsonValue.h"
#include "platform/Http.h"
#include "platform/SerialQueue.h"

namespace kelto {

// The one JSON request-and-reply exchange with a detection service. It tags the request with the
// application context once, sends it, handles the reply on the library's serial queue and answers
// the callback exactly once, there: the document after a 200 reply whose body parses, nothing after
// every failure. Its diagnostics name the endpoint as the caller gave it, never the tagged URL
// with the user's id. With retryOnTimeout a timed-out send is repeated, the same request object each
// time, up to three more times, after 5, 30 and 60 seconds plus 0-19 seconds of jitter.
class KeltoHttpRequestToJsonHelper {
 public:
  using Callback = std::function<void(std::optional<JsonValue>)>;

  KeltoHttpRequestToJsonHelper() = delete;

  // source is the caller's class name, the source of every diagnostic of the exchange. queue is
  // where the transport's completion is handed in (it only passes the reply on); it must outlive
  // the exchange, as the library's process-wide queues do.
  static void makeAsynchronousRequest(const std::string& source, std::shared_ptr<platform::UrlRequest> request,
                                      platform::OperationQueue& queue, bool retryOnTimeout, Callback callback);

  static constexpr std::array<double, 3> delays = {5.0, 30.0, 60.0};
  static constexpr int timeout = -1001;
  static constexpr unsigned maxJitter = 20;

 private:
  static void sendAsynchronousRequest(const std::string& source, const std::string& endpoint,
                                      std::shared_ptr<platform::UrlRequest> request, platform::OperationQueue& queue,
                                      int numberRun, bool retryOnTimeout, Callback callback);
  static void handleReply(const std::string& source, const std::string& endpoint,
                          std::shared_ptr<platform::UrlRequest> request, platform::OperationQueue& queue, int numberRun,
                          bool retryOnTimeout, Callback callback, std::optional<platform::HttpUrlResponse> response,
                          std::optional<platform::HttpData> data, std::optional<platform::UrlError> error);
  static void retryOnTimeout(const std::string& source, const std::string& endpoint,
                             std::shared_ptr<platform::UrlRequest> request, platform::OperationQueue& queue,
                             int numberRun, bool retryOnTimeout, const std::optional<platform::UrlError>& error,
                             Callback callback);
};

}  // namespace kelto
