#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Scenario.h"

namespace httplib {
class Server;
}

namespace replay {

// The detection and collection services of a scenario, played by one HTTP server on 127.0.0.1.
// Each path answers its scripted replies in turn, the last one repeating; a path without a
// script answers 404 with an empty body.
class ServicePlayer {
 public:
  struct Received {
    std::string path;
    std::string body;
    int status = 0;  // what it was answered
  };

  explicit ServicePlayer(std::map<std::string, std::vector<ServiceReply>> replies);
  ~ServicePlayer();
  ServicePlayer(const ServicePlayer&) = delete;
  ServicePlayer& operator=(const ServicePlayer&) = delete;

  // Binds a free port and starts serving; false with the reason when no port can be had.
  bool start(std::string& error);
  // "http://127.0.0.1:<port>"
  std::string baseUrl() const;

  std::vector<Received> received() const;

 private:
  ServiceReply next(const std::string& path);

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<ServiceReply>> replies_;
  std::map<std::string, std::size_t> served_;
  std::vector<Received> received_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// The replies a scenario's services give: its own scripts, and where it has none, an empty 200
// from the collection service and home and work named by the identification service.
std::map<std::string, std::vector<ServiceReply>> serviceReplies(const Scenario& scenario);

}  // namespace replay
