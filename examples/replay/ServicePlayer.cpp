#include "ServicePlayer.h"

#include <httplib.h>

#include <utility>

namespace replay {

ServicePlayer::ServicePlayer(std::map<std::string, std::vector<ServiceReply>> replies)
    : replies_(std::move(replies)), server_(std::make_unique<httplib::Server>()) {}

ServicePlayer::~ServicePlayer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

namespace {

// cpp-httplib fills some tables lazily while it parses its first requests; two worker threads
// doing that at once race on them. A throwaway server answering one request first orders those
// initialisations before the real server's threads.
void warmUpHttplib() {
  static std::once_flag once;
  std::call_once(once, [] {
    httplib::Server warm;
    warm.Post(".*",
              [](const httplib::Request&, httplib::Response& response) { response.set_content("", "text/plain"); });
    const int port = warm.bind_to_any_port("127.0.0.1");
    if (port <= 0) return;
    std::thread thread([&warm] { warm.listen_after_bind(); });
    httplib::Client client("127.0.0.1", port);
    client.Post("/warm", std::string(10, 'x'), "application/json");
    while (!warm.is_running()) std::this_thread::yield();
    warm.stop();
    thread.join();
  });
}

}  // namespace

bool ServicePlayer::start(std::string& error) {
  warmUpHttplib();
  // One request per connection: a connection kept open after its reply holds a server thread
  // until its idle timeout runs out in real time, and a later request can end up waiting for it.
  server_->set_keep_alive_max_count(1);
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    const ServiceReply reply = next(request.path);
    response.status = reply.status;
    response.set_content(reply.body, "application/json");
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back({request.path, request.body, reply.status});
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    error = "cannot bind a port on 127.0.0.1 for the services";
    return false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop that comes before the accept loop runs would be lost.
  while (!server_->is_running()) std::this_thread::yield();
  return true;
}

std::string ServicePlayer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<ServicePlayer::Received> ServicePlayer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

ServiceReply ServicePlayer::next(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = replies_.find(path);
  if (it == replies_.end() || it->second.empty()) return ServiceReply{404, ""};
  std::size_t& count = served_[path];
  const std::size_t index = count < it->second.size() ? count : it->second.size() - 1;
  ++count;
  return it->second[index];
}

std::map<std::string, std::vector<ServiceReply>> serviceReplies(const Scenario& scenario) {
  auto replies = scenario.services;
  replies.try_emplace(kEventPath, std::vector<ServiceReply>{ServiceReply{200, ""}});
  replies.try_emplace(kIdentifyPath, std::vector<ServiceReply>{ServiceReply{200, identifyReplyBody(scenario)}});
  return replies;
}

}  // namespace replay
