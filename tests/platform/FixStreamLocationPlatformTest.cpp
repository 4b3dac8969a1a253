// The fix-stream location backend: what each manager is given from pushed fixes, on which thread,
// and what happens to fixes it refuses and to a source that cannot run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelto/FixStreamLocationPlatform.h"
#include "kelto/KeltoSdkError.h"
#include "kelto/testing/SimWorld.h"
#include "platform/FixDerivation.h"
#include "platform/Log.h"
#include "support/FixTracks.h"

namespace kelto {
namespace {

using testing::TrackBuilder;

// Every track starts here, so separate tracks in one test continue the same stay unless a drive
// lies between them.
constexpr PlatformCoordinate kPlace{52.52, 13.405};

// Records what one manager is told. Callbacks arrive on the delegate thread while the test reads
// from its own, so both sides take the mutex. It keeps only a reference to the platform, which
// must therefore outlive every callback.
class Listener : public PlatformLocationManagerDelegate {
 public:
  explicit Listener(const FixStreamLocationPlatform& platform) : platform_(platform) {}

  void didUpdateLocations(PlatformLocationManager&, const std::vector<PlatformPosition>& locations) override {
    std::lock_guard<std::mutex> lock(m_);
    check();
    // Flattens the batches: sizes compared in the tests count fixes, however many calls they came
    // in.
    for (const auto& p : locations) fixes_.push_back(p);
  }
  void didVisit(PlatformLocationManager&, const PlatformVisit& visit) override {
    std::lock_guard<std::mutex> lock(m_);
    check();
    visits_.push_back(visit);
  }
  void didChangeAuthorizationStatus(PlatformLocationManager&, AuthorizationStatus status) override {
    std::lock_guard<std::mutex> lock(m_);
    check();
    statuses_.push_back(status);
  }

  // Hands out a copy made under the lock, so a test can walk through it while deliveries go on.
  std::vector<PlatformPosition> fixes() const {
    std::lock_guard<std::mutex> lock(m_);
    return fixes_;
  }
  std::vector<PlatformVisit> visits() const {
    std::lock_guard<std::mutex> lock(m_);
    return visits_;
  }
  std::vector<AuthorizationStatus> statuses() const {
    std::lock_guard<std::mutex> lock(m_);
    return statuses_;
  }
  // Also true for a listener that was never called, so it means something only beside a check that
  // deliveries came.
  bool allOnDelegateThread() const { return onThread_; }

 private:
  // One call on another thread turns the flag off for good; nothing sets it back to true.
  void check() {
    if (!platform_.onDelegateThread()) onThread_ = false;
  }
  const FixStreamLocationPlatform& platform_;
  mutable std::mutex m_;
  std::vector<PlatformPosition> fixes_;
  std::vector<PlatformVisit> visits_;
  std::vector<AuthorizationStatus> statuses_;
  std::atomic<bool> onThread_{true};
};

// The simulated world is declared before the platform, so it exists when the platform is created
// and is destroyed after it.
class FixStream : public ::testing::Test {
 protected:
  struct Manager {
    std::shared_ptr<PlatformLocationManager> manager;
    std::shared_ptr<Listener> listener;
  };

  // The delegate is set before the caller can start anything, so a test sees a manager's
  // deliveries from the first one.
  Manager make() {
    Manager m{platform_->makeLocationManager(), std::make_shared<Listener>(*platform_)};
    m.manager->setDelegate(m.listener);
    return m;
  }
  // Pushes the fixes, keeping the virtual clock with them.
  int push(const std::vector<PlatformPosition>& fixes) {
    int accepted = 0;
    for (const auto& fix : fixes) {
      // The clock only moves forward. A fix dated before the present leaves it where it is, which
      // lets a test push late fixes too.
      if (fix.timestamp > world_.now()) world_.advanceTo(fix.timestamp);
      accepted += platform_->pushFix(fix) ? 1 : 0;
    }
    // Waits until everything queued has been delivered, so the tests can read their listeners as
    // soon as push returns.
    EXPECT_TRUE(world_.runUntilIdle());
    return accepted;
  }

  platform::SimWorld world_;
  std::shared_ptr<FixStreamLocationPlatform> platform_ = FixStreamLocationPlatform::create();
};

TEST_F(FixStream, EachManagerIsGivenWhatItMonitorsOnTheDelegateThread) {
  // Four managers share one stream and differ only in what they start; the last starts nothing and
  // must stay silent.
  Manager updating = make(), visits = make(), significant = make(), idle = make();
  updating.manager->setDesiredAccuracy(LocationAccuracy::best);
  updating.manager->startUpdatingLocation();
  visits.manager->startMonitoringVisits();
  significant.manager->startMonitoringSignificantLocationChanges();

  TrackBuilder b(kPlace, world_.now());
  // Ten minutes is twice the five-minute dwell, so the stay is reported as an arrival. The 2000 m
  // drive that follows takes the track far enough away to end it.
  b.stay(600, 10, 10, 15);
  b.stay(10, 10, 10, 250);  // coarser than asked for: still a standard update
  b.move(2000, 0, 14, 1);
  const auto& fixes = b.fixes();
  // With every fix accepted, the delivered list can be compared with the pushed one index by index
  // below.
  ASSERT_EQ(push(fixes), static_cast<int>(fixes.size()));

  // Every fix, in push order, as it was pushed.
  const auto got = updating.listener->fixes();
  ASSERT_EQ(got.size(), fixes.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].timestamp, fixes[i].timestamp);
    EXPECT_EQ(got[i].coordinate.latitude, fixes[i].coordinate.latitude);
    EXPECT_EQ(got[i].horizontalAccuracy, fixes[i].horizontalAccuracy);
  }
  // The same fixes do make visits, but only for the manager that monitors them.
  EXPECT_TRUE(updating.listener->visits().empty());

  // The first fix, then one at about 500, 1000 and 1500 m along the drive.
  const auto changes = significant.listener->fixes();
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].timestamp, fixes[0].timestamp);
  // Distance is measured from the previous change rather than from the start: after each one,
  // another 500 m has to be covered.
  for (std::size_t i = 1; i < changes.size(); ++i) {
    EXPECT_GE(platform::surfaceDistance(changes[i - 1].coordinate.latitude, changes[i - 1].coordinate.longitude,
                                        changes[i].coordinate.latitude, changes[i].coordinate.longitude),
              500.0);
  }
  EXPECT_TRUE(significant.listener->visits().empty());

  const auto stays = visits.listener->visits();
  // One stay is told twice: on arrival, with the departure still in the distant future, and again
  // once it has ended. Both carry the date of the first fix at the place, not the later moment at
  // which the dwell was complete, so the arrival date identifies the stay.
  ASSERT_EQ(stays.size(), 2u);
  EXPECT_EQ(stays[0].arrivalDate, fixes[0].timestamp);
  EXPECT_EQ(stays[0].departureDate, kDistantFuture);
  EXPECT_EQ(stays[1].arrivalDate, fixes[0].timestamp);
  EXPECT_LT(stays[1].departureDate, kDistantFuture);
  EXPECT_TRUE(visits.listener->fixes().empty());

  EXPECT_TRUE(idle.listener->fixes().empty());
  EXPECT_TRUE(idle.listener->visits().empty());
  // The idle manager is left out, as its listener was never called and would pass without proving
  // anything.
  for (const auto* m : {&updating, &visits, &significant}) EXPECT_TRUE(m->listener->allOnDelegateThread());
}

TEST_F(FixStream, StartingSignificantChangesAgainMakesTheNextFixOne) {
  Manager m = make();
  m.manager->startMonitoringSignificantLocationChanges();
  TrackBuilder b(kPlace, world_.now());
  b.stay(30, 10, 5, 10);
  push(b.fixes());
  // Half a minute in one place covers no 500 m, so only the first fix after the start counts as a
  // change.
  EXPECT_EQ(m.listener->fixes().size(), 1u);
  m.manager->stopMonitoringSignificantLocationChanges();
  m.manager->startMonitoringSignificantLocationChanges();
  // Continues from the end of the first track, because fixes dated before the last accepted one
  // would be refused as going back. The place is unchanged, so the second change can only come
  // from the restart, not from distance.
  TrackBuilder again(kPlace, b.now());
  again.stay(30, 10, 5, 10);
  push(again.fixes());
  EXPECT_EQ(m.listener->fixes().size(), 2u);
}

TEST_F(FixStream, AManagerBothUpdatingAndMonitoringSignificantChangesGetsEachFixOnce) {
  Manager m = make();
  m.manager->startUpdatingLocation();
  m.manager->startMonitoringSignificantLocationChanges();
  TrackBuilder b(kPlace, world_.now());
  b.move(1500, 0, 14, 1);
  push(b.fixes());
  // The 1500 m drive includes fixes that are also significant changes. Were the two services
  // delivered separately, those would arrive twice and the count would exceed the number pushed.
  EXPECT_EQ(m.listener->fixes().size(), b.fixes().size());
}

TEST_F(FixStream, RefusedFixesAreCountedInALineAndNeverMakeAVisit) {
  std::mutex linesMutex;
  std::vector<std::string> lines;
  // The sink runs on whichever thread writes a line, hence the mutex. It sees the lines of the
  // whole library, so only those of the fix stream are kept and others cannot upset the count.
  platform::setLineSink([&](platform::LogLevel, std::string_view text) {
    std::lock_guard<std::mutex> lock(linesMutex);
    if (text.find("FixStream") != std::string_view::npos) lines.emplace_back(text);
  });
  Manager m = make();
  m.manager->startMonitoringVisits();
  m.manager->startUpdatingLocation();

  // Four minutes at the place: a minute short of the dwell. Every bad fix below would end it.
  TrackBuilder b(kPlace, world_.now());
  b.stay(240, 10, 5, 10);
  ASSERT_EQ(push(b.fixes()), static_cast<int>(b.fixes().size()));
  const Date last = b.fixes().back().timestamp;
  const double nan = std::nan("");
  // Each entry breaks one rule and is otherwise acceptable: latitude not a number, latitude beyond
  // 90, longitude beyond 180, negative accuracy, infinite accuracy, a date before the last fix, a
  // date too far ahead. A fix that gets through therefore points to the check that let it pass.
  const std::vector<PlatformPosition> bad{
      {{nan, kPlace.longitude}, last + 1, 5.0},
      {{95.0, kPlace.longitude}, last + 1, 5.0},
      {{kPlace.latitude, 200.0}, last + 1, 5.0},
      {kPlace, last + 1, -3.0},
      {kPlace, last + 1, INFINITY},
      {kPlace, last - 1, 5.0},
      {kPlace, last + 3600, 5.0},  // an hour ahead of the clock: would complete the dwell
  };
  // Pushed directly and not through push(), which would first move the clock to each date: the fix
  // an hour ahead would then be on time and be accepted.
  for (const auto& fix : bad) EXPECT_FALSE(platform_->pushFix(fix));
  ASSERT_TRUE(world_.runUntilIdle());
  EXPECT_EQ(platform_->refusedFixCount(), bad.size());
  EXPECT_EQ(platform_->acceptedFixCount(), b.fixes().size());
  EXPECT_TRUE(m.listener->visits().empty());
  // The refusals hold for standard updates as well, not just for visits.
  EXPECT_EQ(m.listener->fixes().size(), b.fixes().size());
  {
    // The 1st, 2nd and 4th refusals are written, each with the count so far.
    std::lock_guard<std::mutex> lock(linesMutex);
    // Seven refusals leave three lines, so a source that keeps sending bad fixes does not flood
    // the log. The third line belongs to the fourth refusal, the fix with accuracy -3, which is
    // why its reason is checked below.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "FixStream : refused a fix: its coordinate is not a latitude and longitude (1 refused so far)");
    EXPECT_EQ(lines[2],
              "FixStream : refused a fix: its horizontal accuracy is not finite or is negative (4 refused so far)");
  }
  platform::setLineSink(nullptr);

  // The stream goes on: good fixes after the bad ones still make the arrival.
  TrackBuilder more(kPlace, last + 10);
  // Neither track reaches the 300 s dwell alone: the first lasts 240 s and this one 120 s. Counted
  // from the first fix they span about 240 + 10 + 120 = 370 s, so an arrival shows that the
  // refused fixes neither ended nor restarted the stay.
  more.stay(120, 10, 5, 10);
  push(more.fixes());
  ASSERT_EQ(m.listener->visits().size(), 1u);
  EXPECT_EQ(m.listener->visits()[0].arrivalDate, b.fixes()[0].timestamp);
}

TEST_F(FixStream, ASourceThatCannotRunMakesThePlatformNotAuthorised) {
  Manager m = make();
  m.manager->startUpdatingLocation();
  // The platform counts as authorised from the outset, without a request, and its managers say
  // that they do not support one.
  EXPECT_EQ(platform_->authorizationStatus(), AuthorizationStatus::AuthorizedAlways);
  EXPECT_FALSE(m.manager->respondsToRequestAlwaysAuthorization());

  platform_->setSourceCanRun(false, "no receiver");
  EXPECT_EQ(platform_->authorizationStatus(), AuthorizationStatus::Restricted);
  PlatformPosition fix{kPlace, world_.now(), 5.0};
  // The return value is ignored here; what matters is that nothing reaches the listener while the
  // source is down.
  push({fix});
  EXPECT_TRUE(m.listener->fixes().empty());

  platform_->setSourceCanRun(true);
  platform_->setSourceCanRun(true);  // no change, nothing reported
  fix.timestamp += 1;
  push({fix});
  // Only the second fix arrives. The one pushed while the source was down is not kept and handed
  // over later.
  EXPECT_EQ(m.listener->fixes().size(), 1u);
  // Three calls give two reports: one for each real change, none for the repeated true and none
  // for the status the manager started with.
  EXPECT_EQ(m.listener->statuses(),
            (std::vector<AuthorizationStatus>{AuthorizationStatus::Restricted, AuthorizationStatus::AuthorizedAlways}));
}

TEST_F(FixStream, FixesPushedFromSeveralThreadsAreAllDeliveredInDateOrder) {
  Manager m = make();
  m.manager->startUpdatingLocation();
  const Date start = world_.now();
  // Shared by the four threads, so each of the 1000 dates is used exactly once whatever the
  // interleaving.
  std::atomic<int> next{0};
  std::vector<std::thread> pushers;
  for (int t = 0; t < 4; ++t) {
    pushers.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        // Dates taken in turn; a fix that loses the race to a later one is refused as going back.
        const int n = next.fetch_add(1);
        // As n runs from 0 to 999, the dates go from start - 500 to start - 0.5. That is within
        // the ten minutes a fix may lag behind the clock and never ahead of it, so no fix is
        // refused for its distance from the present.
        platform_->pushFix(PlatformPosition{kPlace, start - 500 + n * 0.5, 5.0});
      }
    });
  }
  // All pushes must have returned before the wait for idle, or fixes could still be added after
  // it.
  for (auto& t : pushers) t.join();
  ASSERT_TRUE(world_.runUntilIdle());
  const auto got = m.listener->fixes();
  // How many fixes lose the race differs from run to run, so only the sums are fixed: delivered
  // equals accepted, and accepted plus refused equals 4 * 250.
  EXPECT_EQ(got.size(), platform_->acceptedFixCount());
  EXPECT_EQ(platform_->acceptedFixCount() + platform_->refusedFixCount(), 1000u);
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1].timestamp, got[i].timestamp);
  EXPECT_TRUE(m.listener->allOnDelegateThread());
}

// Holds the delegate thread in its first call until let go, so fixes pile up behind it.
class HeldDelegate : public PlatformLocationManagerDelegate {
 public:
  void didUpdateLocations(PlatformLocationManager&, const std::vector<PlatformPosition>& locations) override {
    // fetch_add returns the count before this call, so only the first call blocks. That matters
    // beyond timing: setting a promise, or taking its future, a second time would throw.
    if (calls_.fetch_add(1) == 0) {
      entered_.set_value();
      release_.get_future().wait();
    }
    // Counts fixes rather than calls, since one call may carry several.
    delivered_ += static_cast<int>(locations.size());
  }
  void didVisit(PlatformLocationManager&, const PlatformVisit&) override {}
  void didChangeAuthorizationStatus(PlatformLocationManager&, AuthorizationStatus) override {}

  // The limit is real time and turns a delivery that never comes into a failure instead of a hang.
  // A promise gives out its future once, so this can be called only once per object.
  bool waitUntilHeld() { return entered_.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready; }
  void letGo() { release_.set_value(); }
  int delivered() const { return delivered_; }

 private:
  std::atomic<int> calls_{0};
  std::atomic<int> delivered_{0};
  std::promise<void> entered_, release_;
};

TEST_F(FixStream, BeyondTheBacklogAFixIsRefusedAndCountedUntilDeliveryCatchesUp) {
  std::mutex linesMutex;
  std::vector<std::string> lines;
  platform::setLineSink([&](platform::LogLevel, std::string_view text) {
    std::lock_guard<std::mutex> lock(linesMutex);
    if (text.find("FixStream") != std::string_view::npos) lines.emplace_back(text);
  });
  auto manager = platform_->makeLocationManager();
  auto held = std::make_shared<HeldDelegate>();
  manager->setDelegate(held);
  manager->startUpdatingLocation();

  // The same fix is pushed again and again. That works because a date equal to the last one is
  // accepted; only an earlier one goes back.
  const PlatformPosition fix{kPlace, world_.now(), 5.0};
  ASSERT_TRUE(platform_->pushFix(fix));
  // The first fix has to be in the delegate's hands before the queue is filled. A fix being
  // delivered no longer takes up a place, which is why kMaxQueuedFixes more fit behind it and the
  // accepted total is one higher.
  ASSERT_TRUE(held->waitUntilHeld());
  for (std::uint64_t i = 0; i < platform::kMaxQueuedFixes; ++i) ASSERT_TRUE(platform_->pushFix(fix)) << i;
  constexpr int kBeyond = 5;
  for (int i = 0; i < kBeyond; ++i) EXPECT_FALSE(platform_->pushFix(fix));
  EXPECT_EQ(platform_->refusedFixCount(), static_cast<std::uint64_t>(kBeyond));
  EXPECT_EQ(platform_->acceptedFixCount(), platform::kMaxQueuedFixes + 1);

  // Must come before the wait for idle, as the queue cannot empty while the delegate thread is
  // held.
  held->letGo();
  ASSERT_TRUE(world_.runUntilIdle());
  EXPECT_EQ(held->delivered(), static_cast<int>(platform::kMaxQueuedFixes + 1));
  EXPECT_TRUE(platform_->pushFix(fix));  // room again once delivered
  ASSERT_TRUE(world_.runUntilIdle());
  platform::setLineSink(nullptr);
  std::lock_guard<std::mutex> lock(linesMutex);
  // Five refusals, three lines: this ground for refusal is thinned out in the log like the others.
  ASSERT_EQ(lines.size(), 3u);  // the 1st, 2nd and 4th refusals
  EXPECT_EQ(lines[0], "FixStream : refused a fix: too many fixes wait to be delivered (1 refused so far)");
}

// A receiver's date may be unreadable (libgps makes 1899 of it), rolled back 1024 weeks, or simply
// old: such a fix would open a stay long before the current ones and make an arrival at once.
TEST_F(FixStream, AFixDatedLongBeforeTheClockIsRefusedAndStartsNoStay) {
  struct Case {
    const char* name;
    Date date;
  };
  const Date now = world_.now();
  // The rollback is 1024 * 7 * 86400 = 619,315,200 s, nearly twenty years. The date of -1e300 is
  // absurd but finite, so a check for NaN and infinity alone would let it through.
  const std::vector<Case> cases{
      {"the day libgps makes of an unreadable date", -2209075200.0},  // 1899-12-31 00:00:00 UTC
      {"the epoch", 0.0},
      {"a week rollover back", now - 1024.0 * 7 * 86400},
      {"yesterday", now - 86400.0},
      {"far beyond any calendar", -1e300},
      {"just beyond ten minutes", std::nextafter(now - 600.0, -INFINITY)},
  };
  std::vector<std::string> lines;
  platform::setLineSink([&](platform::LogLevel, std::string_view text) {
    if (text.find("FixStream") != std::string_view::npos) lines.emplace_back(text);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    // A new stream for each case starts its counts at zero, so each case expects exactly one
    // refusal and the same line.
    auto stream = FixStreamLocationPlatform::create();
    auto manager = stream->makeLocationManager();
    auto listener = std::make_shared<Listener>(*stream);
    manager->setDelegate(listener);
    manager->startMonitoringVisits();
    EXPECT_FALSE(stream->pushFix(PlatformPosition{kPlace, c.date, 5.0}));
    // Half a minute of current fixes at the same place: far short of the dwell.
    TrackBuilder b(kPlace, world_.now());
    b.stay(30, 5, 5, 10);
    for (const auto& fix : b.fixes()) {
      // The clock follows the fixes, so none of them is refused for being ahead of it.
      world_.advanceTo(fix.timestamp);
      EXPECT_TRUE(stream->pushFix(fix));
    }
    ASSERT_TRUE(world_.runUntilIdle());
    EXPECT_EQ(stream->refusedFixCount(), 1u);
    EXPECT_TRUE(listener->visits().empty());
    EXPECT_EQ(lines, std::vector<std::string>{
                         "FixStream : refused a fix: it is dated too far behind the clock (1 refused so far)"});
  }
  platform::setLineSink(nullptr);

  // The limit itself is a setting; a fix dated right at it is taken.
  FixStreamSettings settings;
  settings.maxSecondsBehind = 20.0;
  auto strict = FixStreamLocationPlatform::create(settings);
  // nextafter gives the closest double below the limit, so the two calls differ by the smallest
  // possible step: just past 20 s is refused, exactly 20 s is taken. Neither needs a manager,
  // since pushFix decides before anything is delivered.
  EXPECT_FALSE(strict->pushFix(PlatformPosition{kPlace, std::nextafter(world_.now() - 20.0, -INFINITY), 5.0}));
  EXPECT_TRUE(strict->pushFix(PlatformPosition{kPlace, world_.now() - 20.0, 5.0}));
}

// Owns the platform, as a host may, and lets it go from inside its first delivery once told to.
class LastOwner : public PlatformLocationManagerDelegate {
 public:
  std::shared_ptr<FixStreamLocationPlatform> platform;
  std::shared_ptr<PlatformLocationManager> manager;
  // Keeps the first delivery waiting until the test has dropped its own reference, so that the one
  // held here is the last.
  std::promise<void> go;
  std::atomic<int> calls{0};

  void didUpdateLocations(PlatformLocationManager&, const std::vector<PlatformPosition>&) override {
    // Only the first call waits. The second must not touch the promise again, and its reset finds
    // the pointer already null.
    if (calls.fetch_add(1) == 0) go.get_future().wait();
    platform.reset();
  }
  void didVisit(PlatformLocationManager&, const PlatformVisit&) override {}
  void didChangeAuthorizationStatus(PlatformLocationManager&, AuthorizationStatus) override {}
};

TEST_F(FixStream, ADelegateDroppingTheLastReferenceToThePlatformEndsItSafely) {
  auto owner = std::make_shared<LastOwner>();
  auto platform = FixStreamLocationPlatform::create();
  owner->platform = platform;
  owner->manager = platform->makeLocationManager();
  owner->manager->setDelegate(owner);
  owner->manager->startUpdatingLocation();
  // The second fix waits behind the first, whose delivery destroys the platform.
  ASSERT_TRUE(platform->pushFix(PlatformPosition{kPlace, world_.now(), 5.0}));
  ASSERT_TRUE(platform->pushFix(PlatformPosition{kPlace, world_.now() + 1, 5.0}));
  // The order matters: with this reference still held when the delegate goes on, its reset would
  // not be the last and the platform would not end inside its own delivery.
  platform.reset();
  owner->go.set_value();
  ASSERT_TRUE(world_.runUntilIdle());
  EXPECT_EQ(owner->platform, nullptr);
  // What was queued still ran, to the manager that outlives the platform.
  EXPECT_EQ(owner->calls, 2);
}

// Blocks the thread that reports a source that cannot run while it writes its line, so that a
// report from another thread comes in between.
TEST_F(FixStream, TheLastSourceChangeIsTheOneEveryManagerIsToldLast) {
  Manager m = make();
  // inLine tells the test that the stopping thread has reached its log line; letGo lets that
  // thread continue.
  std::promise<void> inLine, letGo;
  std::shared_future<void> released = letGo.get_future().share();
  platform::setLineSink([&](platform::LogLevel, std::string_view text) {
    // Other lines pass straight through, so the report made from the test's own thread is not
    // blocked by anything it logs.
    if (text.find("cannot run") == std::string_view::npos) return;
    inLine.set_value();
    released.wait();
  });
  std::thread stopping([&] { platform_->setSourceCanRun(false, "unplugged"); });
  // Makes sure that the report of the stopped source has begun before the second one starts.
  ASSERT_EQ(inLine.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // This call has to return while the other thread is stuck in its log line. If that line were
  // written under a lock needed here, the test would hang, as letGo comes only afterwards.
  platform_->setSourceCanRun(true);
  letGo.set_value();
  stopping.join();
  platform::setLineSink(nullptr);
  ASSERT_TRUE(world_.runUntilIdle());
  EXPECT_EQ(platform_->authorizationStatus(), AuthorizationStatus::AuthorizedAlways);
  // Although the first report finishes last, managers hear Restricted and then AuthorizedAlways,
  // in line with the status the platform ends on.
  EXPECT_EQ(m.listener->statuses(),
            (std::vector<AuthorizationStatus>{AuthorizationStatus::Restricted, AuthorizationStatus::AuthorizedAlways}));
}

// Counts the blocks of the delegates made through it that are still held, strongly or weakly.
template <class T>
struct CountingAllocator {
  using value_type = T;
  // Each specialisation has its own static, and allocate_shared rebinds the allocator to an
  // internal block type. Counting on the void specialisation keeps one total for all of them.
  static inline std::atomic<int> live{0};
  CountingAllocator() = default;
  template <class U>
  CountingAllocator(const CountingAllocator<U>&) {}
  // Adds one per block, whatever n is. allocate_shared puts the object and its reference counts in
  // a single block, which is freed only when the last weak pointer has gone too; that is how weak
  // references show up in the count.
  T* allocate(std::size_t n) {
    ++CountingAllocator<void>::live;
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    --CountingAllocator<void>::live;
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const CountingAllocator<U>&) const {
    // The allocator has no state, so memory taken through one copy can be given back through
    // another.
    return true;
  }
};

TEST_F(FixStream, WhatADroppedManagerLeftIsForgotten) {
  std::atomic<int>& live = CountingAllocator<void>::live;
  Manager before = make();
  before.manager->startUpdatingLocation();
  constexpr int kDropped = 1000;
  // The manager and its delegate both go out of scope at the end of each round; only what the
  // platform still holds can keep a block alive.
  for (int i = 0; i < kDropped; ++i) {
    auto manager = platform_->makeLocationManager();
    auto delegate = std::allocate_shared<Listener>(CountingAllocator<Listener>(), *platform_);
    manager->setDelegate(delegate);
    manager->startUpdatingLocation();
  }
  // Making managers forgets those dropped meanwhile, so what they leave stays small...
  EXPECT_LT(live.load(), kDropped / 10);
  Manager after = make();
  after.manager->startUpdatingLocation();
  // ...and a fix forgets the rest, while the managers still held are given it.
  push({PlatformPosition{kPlace, world_.now(), 5.0}});
  // The listeners from make() are created with make_shared and are not counted, so zero is
  // reachable while two managers are still alive.
  EXPECT_EQ(live.load(), 0);
  EXPECT_EQ(before.listener->fixes().size(), 1u);
  EXPECT_EQ(after.listener->fixes().size(), 1u);
}

TEST(FixStreamSettingsTest, SettingsThatAreNotFiniteAndPositiveAreRefused) {
  struct Case {
    const char* name;
    void (*change)(FixStreamSettings&);
  };
  // Together these cover zero, negative, infinite and NaN. NaN needs its own cases because every
  // ordered comparison with it is false, so a check for values <= 0 would let it pass.
  const std::vector<Case> cases{
      {"radius 0", [](FixStreamSettings& s) { s.visitRadius = 0; }},
      {"NaN dwell", [](FixStreamSettings& s) { s.dwellTime = std::nan(""); }},
      {"negative margin", [](FixStreamSettings& s) { s.departureMargin = -1; }},
      {"infinite confirmation", [](FixStreamSettings& s) { s.departureConfirmation = INFINITY; }},
      {"no significant distance", [](FixStreamSettings& s) { s.significantChangeDistance = 0; }},
      {"negative look-ahead", [](FixStreamSettings& s) { s.maxSecondsAhead = -5; }},
      {"negative look-behind", [](FixStreamSettings& s) { s.maxSecondsBehind = -5; }},
      {"NaN look-behind", [](FixStreamSettings& s) { s.maxSecondsBehind = std::nan(""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the defaults each time, so only the field named by the case is wrong.
    FixStreamSettings settings;
    c.change(settings);
    KeltoSdkErrorPointer error;
    EXPECT_EQ(FixStreamLocationPlatform::create(settings, &error), nullptr);
    ASSERT_TRUE(error.error());
    EXPECT_EQ(error.error()->message(), "Fix stream settings must be finite and positive");
  }
  // The defaults themselves are accepted, so each refusal above is due to the one changed field.
  EXPECT_NE(FixStreamLocationPlatform::create(), nullptr);
}

}  // namespace
}  // namespace kelto
