#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/HttpDataDirectorySender.h"

namespace kelto {

// Posts each event file in turn, last listed first, and deletes every file the service accepted.
// The outcome is true exactly when every file was accepted; a refused file stays for next time.
class EventHttpDataDirectorySender : public HttpDataDirectorySender,
                                     public std::enable_shared_from_this<EventHttpDataDirectorySender> {
 public:
  static constexpr const char* LOG_SOURCE = "HttpDataDirectorySender";

  EventHttpDataDirectorySender() = default;

  // Make it with std::make_shared: the sender keeps itself alive until onComplete.
  void send(std::shared_ptr<DataFileSender> fileSender, std::vector<std::string> files, OnComplete onComplete) override;

 private:
  void sendRemaining();
  void onSuccess(const std::string& file);

  bool errorOccured_ = false;
  std::shared_ptr<DataFileSender> fileSender_;
  std::vector<std::string> files_;
  std::size_t remaining_ = 0;
  OnComplete onComplete_;
};

}  // namespace kelto
