#include "foundation/KeltoHttpRequestToJsonHelper.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "foundation/EasyTimer.h"
#include "foundation/Constants.h"
#include "foundation/HttpHelper.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/Tracer.h"
#include "platform/Random.h"

namespace kelto {

namespace {

// A seconds value as the diagnostics print it: always with a fractional part ("5.0", "34.5").
std::string secondsText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // to_chars writes the shortest form, so 5.0 arrives as "5" and gets its ".0" here, while "34.5"
  // and "1e+30" stay as they are. Infinities and NaN are left alone too.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// The text with every occurrence of the tagged URL named by the endpoint instead.
std::string naming(std::string text, const std::string& taggedUrl, const std::string& endpoint) {
  // An empty search text matches at every position, which would keep the loop below from ending;
  // equal texts would only be replaced by themselves.
  if (taggedUrl.empty() || taggedUrl == endpoint) return text;
  // The search resumes behind the inserted endpoint, so the loop ends even if the endpoint itself
  // contains the tagged URL.
  for (std::size_t at = text.find(taggedUrl); at != std::string::npos;
       at = text.find(taggedUrl, at + endpoint.size())) {
    text.replace(at, taggedUrl.size(), endpoint);
  }
  return text;
}

}  // namespace

void KeltoHttpRequestToJsonHelper::makeAsynchronousRequest(const std::string& source,
                                                           std::shared_ptr<platform::UrlRequest> request,
                                                           platform::OperationQueue& queue, bool retryOnTimeout,
                                                           Callback callback) {
  if (!request) {
    Tracer::logError(source, "makeAsynchronousRequest", "no request");
    // Even this early failure is answered through the dispatcher, as a reply would be, so the
    // callback has one place to run.
    if (callback) DefaultOperationDispatcher::dispatch([callback = std::move(callback)] { callback(std::nullopt); });
    return;
  }
  // Taken before tagging: the error texts of the exchange name the endpoint, not the user.
  const std::string endpoint = request->url().value_or("");
  // Once per exchange: every re-send carries the same, already tagged request.
  HttpHelper::appendAppContext(source, *request);
  // Tagging has changed the caller's own request object; handing the same object in for another
  // exchange would append the ids a second time.
  sendAsynchronousRequest(source, endpoint, std::move(request), queue, 0, retryOnTimeout, std::move(callback));
}

void KeltoHttpRequestToJsonHelper::sendAsynchronousRequest(const std::string& source, const std::string& endpoint,
                                                           std::shared_ptr<platform::UrlRequest> request,
                                                           platform::OperationQueue& queue, int numberRun,
                                                           bool retryOnTimeout, Callback callback) {
  platform::OperationQueue* const completionQueue = &queue;
  const platform::UrlRequest& toSend = *request;
  platform::sendAsynchronousRequest(
      toSend, queue,
      [source, endpoint, request, completionQueue, numberRun, retryOnTimeout, callback = std::move(callback)](
          std::optional<platform::HttpUrlResponse> response, std::optional<platform::HttpData> data,
          std::optional<platform::UrlError> error) mutable {
        // The caller's queue only hands the reply on; it is handled on the library's queue.
        DefaultOperationDispatcher::dispatch([source = std::move(source), endpoint = std::move(endpoint),
                                              request = std::move(request), completionQueue, numberRun, retryOnTimeout,
                                              callback = std::move(callback), response = std::move(response),
                                              data = std::move(data), error = std::move(error)]() mutable {
          handleReply(source, endpoint, std::move(request), *completionQueue, numberRun, retryOnTimeout,
                      std::move(callback), std::move(response), std::move(data), std::move(error));
        });
      });
}

void KeltoHttpRequestToJsonHelper::handleReply(const std::string& source, const std::string& endpoint,
                                               std::shared_ptr<platform::UrlRequest> request,
                                               platform::OperationQueue& queue, int numberRun, bool retryOnTimeout,
                                               Callback callback, std::optional<platform::HttpUrlResponse> response,
                                               std::optional<platform::HttpData> data,
                                               std::optional<platform::UrlError> error) {
  if (response && response->statusCode() == 200 && data) {
    JsonParseResult parsed = JsonValue::parse(*data);
    if (parsed.value) {
      if (callback) callback(std::move(parsed.value));
      return;
    }
    // A 200 reply whose body does not parse is final: it is not sent again even with
    // retryOnTimeout set.
    Tracer::logError(source, "parsing json", JsonValue::object({{"error", JsonValue(parsed.error)}}));
    if (callback) callback(std::nullopt);
    return;
  }

  // Reached by every other outcome: a status besides 200, no response at all, or a 200 without
  // data.
  JsonValue details = JsonValue::object();
  const std::string taggedUrl = request->url().value_or("");
  // The URL as sent, its query included; the error texts below keep naming the endpoint.
  if (request->url()) details.set("url", JsonValue(taggedUrl));
  if (response) details.set("statusCode", JsonValue(std::to_string(response->statusCode())));
  if (error) {
    details.set("errorDescription", JsonValue(naming(error->description(), taggedUrl, endpoint)));
    details.set("errorDebugDescription", JsonValue(naming(error->debugDescription(), taggedUrl, endpoint)));
  }
  if (!data) details.set("dataWasNil", JsonValue("true"));
  Tracer::logWarning(source, "http request", details);

  if (!retryOnTimeout) {
    if (callback) callback(std::nullopt);
    return;
  }
  // Qualified with the class name because the bool parameter hides the method of the same name.
  KeltoHttpRequestToJsonHelper::retryOnTimeout(source, endpoint, std::move(request), queue, numberRun, retryOnTimeout,
                                               error, std::move(callback));
}

void KeltoHttpRequestToJsonHelper::retryOnTimeout(const std::string& source, const std::string& endpoint,
                                                  std::shared_ptr<platform::UrlRequest> request,
                                                  platform::OperationQueue& queue, int numberRun, bool retryOnTimeout,
                                                  const std::optional<platform::UrlError>& error, Callback callback) {
  if (!error || error->code() != timeout || numberRun >= Constants::MAX_HTTP_RETRIES || numberRun < 0) {
    if (callback) callback(std::nullopt);
    return;
  }
  const unsigned jitter = platform::randomUniform(maxJitter);
  const double delay = delays[static_cast<std::size_t>(numberRun)] * Constants::SECOND;
  const double total = delay + static_cast<double>(jitter) * Constants::SECOND;
  Tracer::log(
      source, "httpDelay",
      "delay=" + secondsText(delay) + "s, jitter=" + std::to_string(jitter) + "s, total=" + secondsText(total) + "s");

  // Nothing but its own pending tick holds the timer; the wait cannot be cancelled.
  platform::OperationQueue* const completionQueue = &queue;
  auto timer = std::make_shared<EasyTimer>(total);
  timer->reset([source, endpoint, request = std::move(request), completionQueue, numberRun, retryOnTimeout,
                callback = std::move(callback)] {
    sendAsynchronousRequest(source, endpoint, request, *completionQueue, numberRun + 1, retryOnTimeout, callback);
  });
}

}  // namespace kelto
