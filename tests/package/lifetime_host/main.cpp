// A host as a newcomer writes one: its main loop is a local of main, its location and motion
// backends are its own objects, and a PlatformLifetime declared after them ends the library's use
// of them before they die. The backends deliver from a thread of their own, as a device's would,
// so the library has work under way right up to the end. Any call into a host object after the
// end is a failure; the process must then leave main and exit cleanly.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelto/CustomGeofence.h"
#include "kelto/FireTrigger.h"
#include "kelto/KeltoSdk.h"
#include "kelto/KeltoSdkError.h"
#include "kelto/LocationPlatform.h"
#include "kelto/MotionPlatform.h"
#include "kelto/PlatformConfig.h"
#include "kelto/Recipe.h"
#include "kelto/RecipeFiredDelegate.h"

namespace {

// Set once, after PlatformLifetime::end has returned. It is atomic because main writes it while
// other threads may be inside a callback that reads it.
std::atomic<bool> gEnded{false};

// Guard at the top of the callbacks the library makes into host objects. Before the end it returns
// at once; afterwards it names the object that was called and ends the process with code 3.
void calledAfterTheEnd(const char* what) {
  if (!gEnded.load()) return;
  std::fprintf(stderr, "lifetime host: the library called %s after its use had ended\n", what);
  // _Exit runs no destructors and no exit handlers, so the check can end the process from
  // whichever thread made the late call, and the code it gives is the one the caller sees.
  std::_Exit(3);
}

// The host's main loop: runs what is posted, on the thread that calls run.
class Loop {
 public:
  ~Loop() { destroyed_ = true; }
  void post(std::function<void()> block) {
    if (destroyed_) {
      std::fprintf(stderr, "lifetime host: posted to a destroyed loop\n");
      std::_Exit(4);
    }
    calledAfterTheEnd("the executor");
    std::lock_guard<std::mutex> lock(m_);
    // Appended under the lock and run later by runBriefly, in the order posted. A post from the
    // feeder thread therefore never runs the block on that thread.
    blocks_.push_back(std::move(block));
    cv_.notify_all();
  }
  // Runs blocks until the loop has been idle for a moment.
  void runBriefly() {
    for (;;) {
      // The block is moved out of the queue inside the inner scope and run after the lock is gone.
      // A block may post another one; with the mutex still held, that post would deadlock.
      std::function<void()> block;
      {
        std::unique_lock<std::mutex> lock(m_);
        // The 20 ms count afresh for each wait, so a chain of blocks that keep posting is run to
        // its end. The loop returns only when a whole wait passes with the queue still empty.
        if (!cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !blocks_.empty(); })) return;
        block = std::move(blocks_.front());
        blocks_.pop_front();
      }
      block();
    }
  }

 private:
  std::atomic<bool> destroyed_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> blocks_;
};

// A location manager that simulates a device. The start and stop calls only switch service flags,
// and one feeder thread per manager reads those flags to decide what to deliver.
class Manager final : public kelto::PlatformLocationManager {
 public:
  // Joins the feeder first: it uses this object's members, and destroying a std::thread that is
  // still joinable terminates the process.
  ~Manager() override { stopFeeding(); }
  double desiredAccuracy() const override { return accuracy_; }
  void setDesiredAccuracy(double metres) override {
    calledAfterTheEnd("a location manager");
    accuracy_ = metres;
  }
  // Returns a strong reference, so the delegate stays alive for the whole delivery that uses it.
  // There is no check for the end here because the feeder calls this too, and may still do so
  // after the end.
  std::shared_ptr<kelto::PlatformLocationManagerDelegate> delegate() const override {
    std::lock_guard<std::mutex> lock(m_);
    return delegate_.lock();
  }
  void setDelegate(std::weak_ptr<kelto::PlatformLocationManagerDelegate> delegate) override {
    calledAfterTheEnd("a location manager");
    std::lock_guard<std::mutex> lock(m_);
    delegate_ = std::move(delegate);
  }
  bool pausesLocationUpdatesAutomatically() const override { return false; }
  void setPausesLocationUpdatesAutomatically(bool) override { calledAfterTheEnd("a location manager"); }
  void startUpdatingLocation() override { start(updating_); }
  void stopUpdatingLocation() override { stop(updating_); }
  void startMonitoringSignificantLocationChanges() override { start(significant_); }
  void stopMonitoringSignificantLocationChanges() override { stop(significant_); }
  void startMonitoringVisits() override { start(visits_); }
  void stopMonitoringVisits() override { stop(visits_); }
  bool respondsToRequestAlwaysAuthorization() const override { return true; }
  void requestAlwaysAuthorization() override { calledAfterTheEnd("a location manager"); }

  // Looks at the three services only. The feeder thread may still be looping while this is false;
  // it then delivers nothing.
  bool anythingRunning() const { return updating_ || significant_ || visits_; }
  void stopFeeding() {
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
  }

 private:
  // The flag is set before the thread is created, so a new feeder sees its service on. A finished
  // thread stays joinable until stopFeeding joins it, so a second service shares the first feeder
  // instead of starting another.
  void start(std::atomic<bool>& service) {
    calledAfterTheEnd("a location manager");
    service = true;
    if (!feeder_.joinable()) {
      feeding_ = true;
      feeder_ = std::thread([this] { feed(); });
    }
  }
  // Clears the flag and leaves the thread alone. Joining here would make a thread wait for itself
  // if the library stopped a service from within a delivery.
  void stop(std::atomic<bool>& service) {
    calledAfterTheEnd("a location manager");
    service = false;
  }
  // Readings and a visit at the office, as a device delivers them on a thread of its own.
  void feed() {
    // Seconds since the system clock's epoch. Reading i is stamped t + i, so the readings look one
    // second apart, up to t + 49, although they are sent as fast as the thread runs.
    double t = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (int i = 0; feeding_ && i < 50; ++i) {
      auto delegate = this->delegate();
      if (!delegate) continue;
      kelto::PlatformPosition position;
      // The centre of the office geofence that main registers, so each reading lies inside its 150
      // m radius.
      position.coordinate = {52.52, 13.405};
      position.timestamp = t + i;
      position.horizontalAccuracy = 10;
      if (updating_ || significant_) delegate->didUpdateLocations(*this, {position});
      // One visit at most, on the second pass, and only if visits are being monitored by then.
      if (visits_ && i == 1) {
        kelto::PlatformVisit visit;
        visit.coordinate = position.coordinate;
        visit.horizontalAccuracy = 10;
        visit.arrivalDate = t;
        delegate->didVisit(*this, visit);
      }
      std::this_thread::yield();
    }
  }

  mutable std::mutex m_;
  std::weak_ptr<kelto::PlatformLocationManagerDelegate> delegate_;
  std::atomic<double> accuracy_{0};
  std::atomic<bool> updating_{false}, significant_{false}, visits_{false}, feeding_{false};
  std::thread feeder_;
};

class Location final : public kelto::LocationPlatform {
 public:
  std::shared_ptr<kelto::PlatformLocationManager> makeLocationManager() override {
    calledAfterTheEnd("the location backend");
    auto manager = std::make_shared<Manager>();
    // The host keeps its own reference, so main can still ask a manager about its flags after the
    // library has let go of it.
    managers_.push_back(manager);
    return manager;
  }
  kelto::AuthorizationStatus authorizationStatus() const override {
    calledAfterTheEnd("the location backend");
    return kelto::AuthorizationStatus::AuthorizedAlways;
  }
  bool anythingRunning() const {
    for (const auto& manager : managers_) {
      if (manager->anythingRunning()) return true;
    }
    return false;
  }
  void stopFeeding() {
    for (const auto& manager : managers_) manager->stopFeeding();
  }

 private:
  std::vector<std::shared_ptr<Manager>> managers_;
};

class Motion final : public kelto::MotionPlatform {
 public:
  void query(kelto::Date, kelto::Date, Executor queue, Handler handler) override {
    calledAfterTheEnd("the motion backend");
    // Answers with an empty list and no error, through the executor the caller gave. The handler
    // is copied into the block because the block may run after this call has returned.
    if (queue && handler) queue([handler] { handler(std::vector<kelto::MotionActivitySample>{}, std::nullopt); });
  }
};

class Delegate final : public kelto::RecipeFiredDelegate {
 public:
  void recipeFired(const std::shared_ptr<kelto::RecipeFiredArgs>&) override { calledAfterTheEnd("a delegate"); }
};

}  // namespace

// Exit codes: 0 for a clean end, 1 when configuration or registration is refused, 2 when a sensor
// still runs after the end; the checks in the callbacks add 3 and 4.
int main(int argc, char** argv) {
  const std::string data =
      argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "kelto-lifetime-host").string();
  Loop loop;
  auto location = std::make_shared<Location>();
  auto motion = std::make_shared<Motion>();

  kelto::PlatformConfig config;
  config.documentsDirectory = data + "/Documents";
  // Holds the loop by reference, so the loop has to outlive each use the library makes of this
  // executor.
  config.mainExecutor = [&loop](std::function<void()> block) { loop.post(std::move(block)); };
  config.locationPlatform = location;
  config.motionPlatform = motion;
  config.notificationPresenter = [](const std::string&) { calledAfterTheEnd("the presenter"); };
  kelto::KeltoSdkErrorPointer error;
  kelto::PlatformLifetime lifetime(std::move(config), &error);
  if (!lifetime.isConfigured()) {
    std::fprintf(stderr, "lifetime host: configuration refused\n");
    return 1;
  }

  auto office = std::make_shared<kelto::CustomGeofence>(52.52, 13.405, 150.0, "office");
  auto trigger = kelto::FireTrigger::whenEntersGeofences({office}, {}, &error);
  auto recipe = std::make_shared<kelto::Recipe>("atTheOffice", trigger);
  // The trigger is tested first, so a refused trigger never reaches the registration.
  if (!trigger || !kelto::KeltoSdk::registerWithRecipe(recipe, std::make_shared<Delegate>(), &error)) {
    std::fprintf(stderr, "lifetime host: registration refused\n");
    return 1;
  }
  // The library's posted blocks run only here, on the main thread; without this call they would
  // stay in the queue.
  loop.runBriefly();
  // Only reported in the last line of output. A run in which no sensor had started still returns
  // 0.
  const bool ranBeforeTheEnd = location->anythingRunning();

  lifetime.end();
  // Set after end() and not before it, because the library may properly call the host while it is
  // ending, for instance to stop its sensors.
  gEnded = true;
  // Only the stop methods clear these flags, so a flag still set means that a service was started
  // and not stopped.
  if (location->anythingRunning()) {
    std::fprintf(stderr, "lifetime host: a sensor the library started is still running after the end\n");
    return 2;
  }
  // Joins the feeders while the other locals of main are still alive, since a feeder may hold a
  // strong reference to the library's delegate during a delivery.
  location->stopFeeding();
  std::printf("lifetime host: sensors ran %s; ended cleanly\n", ranBeforeTheEnd ? "yes" : "no");
  return 0;
}
