/*
 * Uploads one file with a single POST and turns what happens into one call of onSuccess or
 * onError. Local checks come first and answer on the caller's thread, before sendFile returns;
 * once the request is started, the answer comes from the queue. A caller must therefore be ready
 * for its callback in the middle of its own call.
 */
#include "events/HttpDataFileSender.h"

#include <memory>
#include <utility>

#include "events/EventDataFile.h"
#include "foundation/Constants.h"
#include "foundation/HttpHelper.h"
#include "foundation/Tracer.h"
#include "platform/FileSystem.h"

namespace kelto {

namespace {
constexpr const char* kSource = "HttpDataFileSender";
constexpr const char* kTag = "sendFile";
}  // namespace

platform::OperationQueue& HttpDataFileSender::queue() {
  // Never destroyed, so a completion arriving while the process exits still finds its queue.
  static auto* queue = new platform::OperationQueue(QUEUE_LABEL, 1);
  return *queue;
}

void HttpDataFileSender::sendFile(const std::string& path, OnSuccess onSuccess, OnError onError) {
  using platform::FileSystem;
  if (!FileSystem::exists(path)) {
    Tracer::logError(kSource, kTag, "Could not open file: '" + path + "'");
    if (onError) onError();
    return;
  }
  if (!FileSystem::isReadable(path)) {
    Tracer::logError(kSource, kTag, "File not readable at path: '" + path + "'");
    if (onError) onError();
    return;
  }
  auto attributes = FileSystem::attributes(path);
  if (!attributes) {
    Tracer::logError(kSource, kTag, "attributes could not be lifted off of file: '" + path + "'");
    if (onError) onError();
    return;
  }
  // Nothing to post counts as success, so an empty file does not spoil the outcome of a whole
  // upload. It captures by reference and must be called before sendFile returns.
  auto sendNothing = [&] {
    Tracer::logWarning(kSource, kTag, "size of file was 0, file: '" + path + "'");
    FileSystem::removeItem(path);
    if (onSuccess) onSuccess(platform::HttpData{});
  };
  if (attributes->size == 0) {
    sendNothing();
    return;
  }
  auto bytes = FileSystem::readFile(path);
  if (!bytes) {
    Tracer::logError(kSource, kTag, "input stream wasn't opened correctly off of file: '" + path + "'");
    if (onError) onError();
    return;
  }
  // A record torn by a kill must not reach the service; a file of nothing else is empty now.
  if (EventDataFile::repairTornTail(path, *bytes) && bytes->empty()) {
    sendNothing();
    return;
  }

  platform::UrlRequest request(url_, platform::UrlRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData, 30.0);
  request.setValue(std::string("application/octet-stream"), "Content-Type");
  request.setHttpBody(std::move(*bytes));
  request.setHttpMethod("POST");
  request.setTimeoutInterval(Constants::MINUTE);
  HttpHelper::appendAppContext(kSource, request);

  Tracer::log(kSource, "starting to send file", JsonValue::object({{"url", url_}}));

  platform::sendAsynchronousRequest(
      request, queue(),
      [url = url_, onSuccess = std::move(onSuccess), onError = std::move(onError)](
          std::optional<platform::HttpUrlResponse> response, std::optional<platform::HttpData> data,
          std::optional<platform::UrlError> error) {
        if (error) {
          Tracer::logWarning(kSource, kTag,
                             "Problem contacting url: " + url + ", error: '" + error->description() + "'");
          if (onError) onError();
          return;
        }
        if (!response) {
          Tracer::logError(kSource, kTag, "No response with url: '" + url + "'");
          if (onError) onError();
          return;
        }
        // Just 200 is a success: a 204, for example, ends in onError, and the file is not deleted
        // here.
        if (response->statusCode() == 200) {
          // A response without a body still succeeds and passes on empty data.
          if (onSuccess) onSuccess(data ? *data : platform::HttpData{});
          return;
        }
        Tracer::logWarning(kSource, kTag,
                           "Status code not OK, status code was " + std::to_string(response->statusCode()) +
                               " for url: '" + url + "'");
        if (onError) onError();
      });
}

}  // namespace kelto
