#pragma once

#include <string>

#include "events/DataFileSender.h"
#include "platform/SerialQueue.h"

namespace kelto {

// Posts the bytes of a file to one endpoint. Checks, the read and the request are made on the
// caller's thread; the completion of every request runs on one process-wide queue that runs one
// operation at a time, so the uploads' follow-up work never overlaps.
class HttpDataFileSender : public DataFileSender {
 public:
  static constexpr const char* QUEUE_LABEL = "brisko:HttpDataFileSender";
  static constexpr double kRequestTimeout = 60.0;

  explicit HttpDataFileSender(std::string url) : url_(std::move(url)) {}

  const std::string& url() const { return url_; }

  // A missing, unreadable or unloadable file fails, and an empty one is deleted and succeeds with
  // an empty body, before this returns; otherwise the outcome comes later on queue().
  void sendFile(const std::string& path, OnSuccess onSuccess, OnError onError) override;

  static platform::OperationQueue& queue();

 private:
  std::string url_;
};

}  // namespace kelto
