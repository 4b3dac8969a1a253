#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "detection/PlaceDetectionStrategyResult.h"
#include "foundation/OperationDispatcher.h"
#include "kelto/Date.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/SerialQueue.h"
#include "sensing/LocationChangedArgs.h"
#include "sensing/LocationReading.h"

namespace kelto::testing {

// The real libcurl transport, keeping every request as the library built it (its timeout
// included) and the virtual time of its send. With a shortened timeout the wire sees that
// instead, so a service that never answers times out in a fraction of a second of real time.
class RecordingTransport : public platform::HttpTransport {
 public:
  struct Send {
    Date at;
    platform::UrlRequest request;
  };

  void start(platform::UrlRequest request, std::function<void(platform::HttpTransportResult)> done) override {
    double shortened = 0;
    {
      std::lock_guard<std::mutex> lock(m_);
      sends_.push_back(Send{platform::now(), request});
      shortened = shortenedTimeout_;
    }
    if (shortened > 0) request.setTimeoutInterval(shortened);
    real_.start(std::move(request), std::move(done));
  }

  void shortenTimeoutTo(double seconds) {
    std::lock_guard<std::mutex> lock(m_);
    shortenedTimeout_ = seconds;
  }

  std::vector<Send> sends() const {
    std::lock_guard<std::mutex> lock(m_);
    return sends_;
  }

 private:
  mutable std::mutex m_;
  std::vector<Send> sends_;
  double shortenedTimeout_ = 0;
  platform::CurlHttpTransport real_;
};

// One per process (each test runs in its own), installed through the platform configuration.
inline std::shared_ptr<RecordingTransport>& recordingTransport() {
  static auto* transport = new std::shared_ptr<RecordingTransport>(std::make_shared<RecordingTransport>());
  return *transport;
}

// Takes connections and never answers: every send ends in its idle timeout.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback socket";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// What a detector completed with, and on which queue.
struct Completions {
  std::mutex m;
  std::vector<std::shared_ptr<PlaceDetectionStrategyResult>> results;
  std::vector<std::string> queues;

  std::function<void(const std::shared_ptr<PlaceDetectionStrategyResult>&)> callback() {
    return [this](const std::shared_ptr<PlaceDetectionStrategyResult>& result) {
      std::lock_guard<std::mutex> lock(m);
      results.push_back(result);
      const platform::SerialQueue* queue = platform::SerialQueue::current();
      queues.push_back(queue ? queue->label() : "");
    };
  }
};

inline std::shared_ptr<LocationChangedArgs> pulled(double latitude, double longitude, Date at, bool significant = false,
                                                   double speed = 1.25) {
  return std::make_shared<LocationChangedArgs>(
      std::make_shared<LocationReading>(latitude, longitude, at, 8.5, 4.0, 31.75, 270.0, speed, significant));
}

// Runs the block on the library's queue, where engine and detection code belongs, and waits for it.
// Never wait for the world to settle inside it: the queue would be waiting for itself.
inline void onLibraryQueue(const std::function<void()>& block) { DefaultOperationDispatcher::dispatch<void>(block); }

inline std::string bodyText(const platform::UrlRequest& request) {
  return std::string(request.httpBody().begin(), request.httpBody().end());
}

}  // namespace kelto::testing
