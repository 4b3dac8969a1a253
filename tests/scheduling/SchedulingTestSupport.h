/*
 * Provides recording doubles for the scheduling tests: a location manager that logs who listens
 * and who requests, and a callback that notes how it was called. The manager sends no readings, so
 * a test has to call onLocationChanged on the scheduler itself.
 */
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scheduling/IEasyScheduler.h"
#include "platform/SerialQueue.h"
#include "foundation/ILocationManager.h"

namespace kelto::testing {

// A location manager that only records who listens and who requests.
class RecordingLocationManager : public ILocationManager {
 public:
  void requestLocationUpdatesWith(std::shared_ptr<LocationRequest> request) override {
    std::lock_guard<std::mutex> lock(m_);
    calls.push_back("request " + std::to_string(static_cast<int>(request->desiredAccuracy())));
    // A new request replaces an earlier one with the same callback, so each callback has one entry
    // at most.
    std::erase_if(requests, [&](const auto& r) { return r->locationCallback() == request->locationCallback(); });
    requests.push_back(std::move(request));
  }
  void removeLocationUpdatesFor(const std::shared_ptr<ILocationCallback>& callback) override {
    std::lock_guard<std::mutex> lock(m_);
    calls.push_back("remove");
    std::erase_if(requests, [&](const auto& r) { return r->locationCallback() == callback; });
  }
  void sendLocationUpdatesTo(std::shared_ptr<ILocationCallback> callback) override {
    std::lock_guard<std::mutex> lock(m_);
    calls.push_back("listen");
    listeners.push_back(std::move(callback));
  }
  void stopSendingLocationUpdatesTo(const std::shared_ptr<ILocationCallback>& callback) override {
    std::lock_guard<std::mutex> lock(m_);
    calls.push_back("unlisten");
    std::erase(listeners, callback);
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(m_);
    calls.push_back("stop");
    // Listeners stay registered; only the requests end.
    requests.clear();
  }
  bool isRunning() const override {
    std::lock_guard<std::mutex> lock(m_);
    return !requests.empty();
  }
  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>&) override {}

  std::vector<std::string> callLog() const {
    std::lock_guard<std::mutex> lock(m_);
    return calls;
  }
  std::size_t requestCount() const {
    std::lock_guard<std::mutex> lock(m_);
    return requests.size();
  }

  // Public so that tests can lock it around direct access to the lists. It is not recursive:
  // calling one of the methods above while holding it would deadlock, apart from the empty
  // onLocationChanged.
  mutable std::mutex m_;
  std::vector<std::string> calls;
  std::vector<std::shared_ptr<LocationRequest>> requests;
  std::vector<std::shared_ptr<ILocationCallback>> listeners;
};

// A scheduler callback that records each call and runs an optional action inside elapsed().
class RecordingCallback : public IEasySchedulerCallback {
 public:
  explicit RecordingCallback(std::string name = "", std::vector<std::string>* order = nullptr)
      : name_(std::move(name)), order_(order) {}

  void elapsed() override {
    // Everything is recorded before the action runs, so an action can rely on count including the
    // current call.
    ++count;
    thread = std::this_thread::get_id();
    const platform::SerialQueue* queue = platform::SerialQueue::current();
    queueLabel = queue ? queue->label() : "";
    if (order_) order_->push_back(name_);
    if (action) action();
  }

  // Only the count is atomic. The other fields are plain and should be read once the call is over.
  std::atomic<int> count{0};
  std::thread::id thread;
  std::string queueLabel;
  std::function<void()> action;

 private:
  std::string name_;
  // Not owned; the vector has to outlive the last call.
  std::vector<std::string>* order_;
};

}  // namespace kelto::testing
