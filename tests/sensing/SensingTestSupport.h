#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "events/EventType.h"
#include "kelto/JsonValue.h"
#include "kelto/LocationPlatform.h"
#include "kelto/testing/SimWorld.h"
#include "foundation/ILocationCallback.h"
#include "sensing/LocationChangedArgs.h"

namespace kelto::sensingtest {

struct RecordedEvent {
  EventType type;
  JsonValue details;
};

// Every event recorded so far, in the order the main recorder built them, read back from the
// event files. Settle the world first.
std::vector<RecordedEvent> recordedEvents();
// The details of the recorded events of one type, in order.
std::vector<JsonValue> detailsOf(EventType type);
// The Debug, Warning or Error events of one source, as "tag" or "tag : msg", in order.
std::vector<std::string> diagnosticsOf(EventType level, const std::string& source);

PlatformPosition position(double latitude, double longitude, Date timestamp, double horizontalAccuracy = 5.0);

// Notes every call in one journal shared by several callbacks, so order across them shows.
class Journal {
 public:
  void note(std::string entry) {
    std::lock_guard<std::mutex> lock(m_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(m_);
    return entries_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> entries_;
};

class RecordingCallback : public ILocationCallback {
 public:
  explicit RecordingCallback(std::string name = "cb", Journal* journal = nullptr)
      : name_(std::move(name)), journal_(journal) {}

  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) override;

  std::vector<std::shared_ptr<LocationChangedArgs>> received() const {
    std::lock_guard<std::mutex> lock(m_);
    return received_;
  }
  bool allOnLibraryQueue() const { return allOnLibraryQueue_; }
  // Runs inside each call, after it is noted.
  std::function<void(const std::shared_ptr<LocationChangedArgs>&)> onCall;

 private:
  const std::string name_;
  Journal* journal_;
  mutable std::mutex m_;
  std::vector<std::shared_ptr<LocationChangedArgs>> received_;
  bool allOnLibraryQueue_ = true;
};

// The simulated world with event recording on and upload alarms off. The component graph is built
// first, so the managers a test makes come after its three.
class SensingFixture : public ::testing::Test {
 protected:
  SensingFixture();

  platform::SimWorld world;
  platform::SimulatedLocationPlatform& sim() { return world.location(); }

  // A new platform manager and its index in the call log.
  std::pair<int, std::shared_ptr<PlatformLocationManager>> newPlatformManager();
  // That manager's calls and the process-wide status reads, in order; the log is then cleared.
  std::vector<std::string> takeCalls(int index);
  void settle() { ASSERT_TRUE(world.runUntilIdle()); }
  // Runs the block on the library's serial queue and waits for it.
  void onLibraryQueue(const std::function<void()>& block);
  void setKeltoApp(bool value);
};

}  // namespace kelto::sensingtest
