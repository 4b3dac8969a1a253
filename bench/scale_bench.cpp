// The engine at scale and a fire's latency, each figure a ratio against a baseline timed in the
// same run:
//   register:    10,000 geofence recipes through the facade, timed per thousand (the last
//                thousand against the first) and whole, against building the same recipes and
//                making one empty hop onto the library's queue per recipe; then unregistering all
//                of them against registering them;
//   visit:       an arrival with 10,000 recipes whose geofences lie within a kilometre, against
//                the bare first-check distances; the pull's 30 readings and its end, and the end
//                alone, against the bare second checks (every reading against every geofence);
//   reading:     one passive reading with the 10,000 recipes registered, against 10,000 bare
//                distance computations;
//   fire:        a significant change that fires a farther-than recipe until the host's delegate
//                runs, against three chained bare serial-queue hops; the disk syncs made on the
//                way are counted (syncs_per_fire must be 0);
//   record heap: the heap one waiting record holds in the recorder's queue, by a counting
//                allocator, against what the queue's byte bound counts for it.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "BenchWorld.h"
#include "events/EventDataRecorderDispatcher.h"
#include "events/IEventDataRecorder.h"
#include "foundation/OperationDispatcher.h"
#include "kelto/CustomGeofence.h"
#include "kelto/FireTrigger.h"
#include "kelto/KeltoSdk.h"
#include "kelto/Location.h"
#include "kelto/testing/SimulatedLocationPlatform.h"
#include "platform/SerialQueue.h"
#include "runtime/KeltoSdkAccess.h"
#include "runtime/SdkComponents.h"
#include "sensing/LocationChangedArgs.h"
#include "sensing/LocationReading.h"

// ---- Counting what the process asks of the heap and of the disk ----

namespace {
std::atomic<bool> gCountHeap{false};
std::atomic<long long> gHeapBytes{0};
std::atomic<long long> gSyncs{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace

// Each block carries its size in front, so a release is counted without the sized form. Kept out
// of line: seen inlined at a call site, GCC takes the header arithmetic for an overrun.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
__attribute__((noinline)) void* operator new(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  if (gCountHeap.load(std::memory_order_relaxed))
    gHeapBytes.fetch_add(static_cast<long long>(size), std::memory_order_relaxed);
  return block + kHeader;
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
  if (!p) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  if (gCountHeap.load(std::memory_order_relaxed)) {
    gHeapBytes.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(block)), std::memory_order_relaxed);
  }
  std::free(block);
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

// The store's syncs go through these (SQLite calls them from the C library).
extern "C" int fsync(int fd) {
  gSyncs.fetch_add(1);
  static auto* real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}
extern "C" int fdatasync(int fd) {
  gSyncs.fetch_add(1);
  static auto* real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  return real(fd);
}

using namespace kelto;
using Clock = std::chrono::steady_clock;

namespace {

using bench::world;

constexpr int kRecipes = 10000;
constexpr double kArrivalLat = 52.52;
constexpr double kArrivalLon = 13.405;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class NoopDelegate final : public RecipeFiredDelegate {
 public:
  void recipeFired(const std::shared_ptr<RecipeFiredArgs>&) override {}
};

// Geofences of 100 m between 300 m and 1 km from the arrival: every one passes the first check
// and none holds the arrival, so the visit pulls for all of them and fires none.
std::shared_ptr<CustomGeofence> nearbyGeofence(int i) {
  const double metres = 300.0 + (i % 700);
  const double bearing = (i % 360) * 3.14159265358979 / 180.0;
  const double lat = kArrivalLat + metres * std::cos(bearing) / 111200.0;
  const double lon =
      kArrivalLon + metres * std::sin(bearing) / (111200.0 * std::cos(kArrivalLat * 3.14159265358979 / 180.0));
  return std::make_shared<CustomGeofence>(lat, lon, 100.0, "g" + std::to_string(i));
}

std::shared_ptr<Recipe> geofenceRecipe(const std::string& name, int i) {
  return std::make_shared<Recipe>(name, FireTrigger::whenEntersGeofences({nearbyGeofence(i)}), TimeWindow::allDay(),
                                  Cooldown::create(30, CooldownTimeUnit::Minutes));
}

std::string nameOf(int i) { return "r" + std::to_string(i); }

void BM_TenThousandRecipes(benchmark::State& state) {
  world();
  auto host = std::make_shared<NoopDelegate>();
  for (auto _ : state) {
    const auto b0 = Clock::now();
    std::vector<std::shared_ptr<Recipe>> built;
    for (int i = 0; i < kRecipes; ++i) {
      built.push_back(geofenceRecipe("b" + std::to_string(i), i));
      DefaultOperationDispatcher::dispatch<void>([] {});
    }
    const Clock::duration baseline = Clock::now() - b0;
    built.clear();

    std::vector<Clock::duration> perThousand;
    const auto m0 = Clock::now();
    auto t0 = m0;
    for (int i = 0; i < kRecipes; ++i) {
      KeltoSdk::registerWithRecipe(geofenceRecipe(nameOf(i), i), host);
      if ((i + 1) % 1000 == 0) {
        const auto t1 = Clock::now();
        perThousand.push_back(t1 - t0);
        t0 = t1;
      }
    }
    const Clock::duration registering = Clock::now() - m0;
    world().runUntilIdle();

    // A visit: the arrival, then 30 readings at the arrival over the two-minute pull and its end.
    auto& sim = world().location();
    const Date arrival = world().now();
    const auto v0 = Clock::now();
    sim.injectVisit({kArrivalLat, kArrivalLon}, 20.0, arrival);
    world().runUntilIdle();
    const Clock::duration visit = Clock::now() - v0;
    const auto p0 = Clock::now();
    for (int k = 0; k < 30; ++k) {
      world().advance(3.0);
      PlatformPosition p;
      p.coordinate = {kArrivalLat, kArrivalLon};
      p.timestamp = world().now();
      p.horizontalAccuracy = 5.0;
      p.verticalAccuracy = 10.0;
      sim.injectLocations({p});
      world().runUntilIdle();
    }
    // The end alone: the alarms ring, the second checks run and every request and alarm goes.
    const auto e0 = Clock::now();
    world().advanceTo(arrival + 125.0);
    const Clock::duration pullEnd = Clock::now() - e0;
    const Clock::duration pull = Clock::now() - p0;

    // The same distances, bare: the arrival against every geofence, every reading against every one.
    std::vector<std::shared_ptr<CustomGeofence>> geofences;
    for (int i = 0; i < kRecipes; ++i) geofences.push_back(nearbyGeofence(i));
    const Location at(kArrivalLat, kArrivalLon);
    const auto f0 = Clock::now();
    std::size_t near = 0;
    for (const auto& g : geofences) near += g->location()->distanceFromLocation(at) <= 1000.0 ? 1 : 0;
    benchmark::DoNotOptimize(near);
    const Clock::duration firstChecks = Clock::now() - f0;
    std::vector<std::shared_ptr<Location>> readings;
    for (int k = 0; k < 30; ++k) readings.push_back(std::make_shared<Location>(kArrivalLat, kArrivalLon));
    const auto s0 = Clock::now();
    std::size_t inside = 0;
    for (const auto& g : geofences) {
      for (const auto& r : readings) inside += g->location()->distanceFromLocation(*r) <= g->radius() ? 1 : 0;
    }
    benchmark::DoNotOptimize(inside);
    const Clock::duration secondChecks = Clock::now() - s0;

    // One passive reading with everything registered and idle.
    const auto& locationManager = KeltoSdkAccess::components()->locationManager();
    const auto args = std::make_shared<LocationChangedArgs>(
        std::make_shared<LocationReading>(kArrivalLat, kArrivalLon, world().now(), 5.0, 10.0, 35.0, -1.0, -1.0, false));
    constexpr int kReadings = 20;
    const auto r0 = Clock::now();
    for (int k = 0; k < kReadings; ++k) {
      locationManager->onLocationChanged(args);
      DefaultOperationDispatcher::dispatch<void>([] {});
    }
    const Clock::duration reading = (Clock::now() - r0) / kReadings;
    const auto h0 = Clock::now();
    double sum = 0;
    for (const auto& g : geofences) sum += g->location()->distanceFromLocation(at);
    benchmark::DoNotOptimize(sum);
    const Clock::duration haversines = Clock::now() - h0;

    const auto u0 = Clock::now();
    for (int i = 0; i < kRecipes; ++i) KeltoSdk::unregister(nameOf(i));
    const Clock::duration unregistering = Clock::now() - u0;
    world().runUntilIdle();

    const double first = seconds(perThousand.front()) / 1000.0;
    const double last = seconds(perThousand.back()) / 1000.0;
    state.counters["register_first_k_us"] = first * 1e6;
    state.counters["register_last_k_us"] = last * 1e6;
    state.counters["register_last_over_first"] = last / first;
    state.counters["register_over_build_and_hop"] = seconds(registering) / seconds(baseline);
    state.counters["unregister_over_register"] = seconds(unregistering) / seconds(registering);
    state.counters["visit_ms"] = seconds(visit) * 1e3;
    state.counters["visit_over_first_checks"] = seconds(visit) / seconds(firstChecks);
    state.counters["pull_ms"] = seconds(pull) * 1e3;
    state.counters["pull_over_second_checks"] = seconds(pull) / seconds(secondChecks);
    state.counters["pull_end_ms"] = seconds(pullEnd) * 1e3;
    state.counters["pull_end_over_second_checks"] = seconds(pullEnd) / seconds(secondChecks);
    state.counters["reading_us"] = seconds(reading) * 1e6;
    state.counters["reading_over_haversines"] = seconds(reading) / seconds(haversines);
  }
}
BENCHMARK(BM_TenThousandRecipes)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- A fire's latency ----

class SignallingDelegate final : public RecipeFiredDelegate {
 public:
  void recipeFired(const std::shared_ptr<RecipeFiredArgs>&) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      ++calls_;
    }
    cv_.notify_all();
  }
  void waitFor(int calls) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return calls_ >= calls; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int calls_ = 0;
};

void BM_SignificantChangeToDelegate(benchmark::State& state) {
  world();
  auto host = std::make_shared<SignallingDelegate>();
  // Leaving a geofence at the arrival by more than 2 km; a testing cooldown never blocks, but
  // every fire still stores its time.
  auto trigger =
      FireTrigger::whenExitsGeofences({std::make_shared<CustomGeofence>(kArrivalLat, kArrivalLon, 100.0, "home")}, 2.0);
  KeltoSdk::registerWithRecipe(
      std::make_shared<Recipe>("far", trigger, TimeWindow::allDay(), Cooldown::create(1, CooldownTimeUnit::Testing)),
      host);
  world().runUntilIdle();

  platform::SerialQueue a("bench.a"), b("bench.b"), c("bench.c");
  auto& sim = world().location();
  Clock::duration measured{}, baseline{};
  int fires = 0;
  long long syncs = 0;
  for (auto _ : state) {
    const auto b0 = Clock::now();
    std::promise<void> hopped;
    a.async([&] { b.async([&] { c.async([&] { hopped.set_value(); }); }); });
    hopped.get_future().wait();
    baseline += Clock::now() - b0;

    PlatformPosition p;
    p.coordinate = {kArrivalLat + 0.03 + 0.001 * (fires % 10), kArrivalLon};
    p.timestamp = world().now();
    p.horizontalAccuracy = 50.0;
    p.verticalAccuracy = 10.0;
    const long long syncsBefore = gSyncs.load();
    const auto m0 = Clock::now();
    sim.injectSignificantChanges({p});
    host->waitFor(++fires);
    measured += Clock::now() - m0;
    syncs += gSyncs.load() - syncsBefore;
    state.PauseTiming();
    world().runUntilIdle();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fire_us"] = seconds(measured) * 1e6 / n;
  state.counters["three_hops_us"] = seconds(baseline) * 1e6 / n;
  state.counters["ratio"] = seconds(measured) / seconds(baseline);
  state.counters["syncs_per_fire"] = static_cast<double>(syncs) / n;
  // The new store's one sync at its creation: shows the count sees the store's syncs at all.
  state.counters["syncs_in_process"] = static_cast<double>(gSyncs.load());
  KeltoSdk::unregister("far");
  world().runUntilIdle();
}
BENCHMARK(BM_SignificantChangeToDelegate)->Iterations(300)->UseRealTime();

// ---- The heap a waiting record holds ----

class HeldRecorder final : public IEventDataRecorder {
 public:
  void write(EventType, JsonValue) override {}
  void writeBatch(std::vector<EventRecord>&) override {}
  void flush() override {}
};

// Details of the kinds the library writes: a recipe's, and a short one of plain values.
JsonValue recipeDetails(int i) {
  return JsonValue::object({{"name", "recipe number " + std::to_string(i)},
                            {"recipe", JsonValue::object({{"cooldownFrequency", 60},
                                                          {"cooldownOncePer", 30},
                                                          {"geofences", "office,home,gym"},
                                                          {"numGeofences", "3"},
                                                          {"recipeName", "recipe number " + std::to_string(i)},
                                                          {"transition", "Enter"},
                                                          {"triggerType", "CustomGeofenceTrigger"},
                                                          {"twEnd", 23},
                                                          {"twStart", 0}})},
                            {"triggerRunner", "CustomGeofenceTriggerRunnerEnterExit"}});
}
JsonValue accuracyDetails(int) {
  return JsonValue::object({{"correlationId", "6F9619FF-8B86-D011-B42D-00CF4FC964FF"}, {"new", 3000.0}, {"old", -1.0}});
}

void BM_WaitingRecordHeap(benchmark::State& state) {
  constexpr int kWaiting = 2000;
  const auto make = state.range(0) == 0 ? recipeDetails : accuracyDetails;
  double held = 0, counted = 0;
  for (auto _ : state) {
    EventDataRecorderDispatcher dispatcher(std::make_shared<HeldRecorder>());
    // The queue is held back by a block until every record is waiting.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    dispatcher.flush();  // lets the queue grow its lists once, outside the count
    dispatcher.flushSync();
    std::thread holder([&] {
      dispatcher.sync([&] {
        holding.set_value();
        released.wait();
        return 0;
      });
    });
    holding.get_future().wait();
    const std::size_t bytesBefore = dispatcher.queuedBytes();
    gHeapBytes.store(0);
    gCountHeap.store(true);
    for (int i = 0; i < kWaiting; ++i) dispatcher.write(EventType::RecipeFired, make(i));
    gCountHeap.store(false);
    held += static_cast<double>(gHeapBytes.load()) / kWaiting;
    counted += static_cast<double>(dispatcher.queuedBytes() - bytesBefore) / kWaiting;
    release.set_value();
    holder.join();
    dispatcher.flushSync();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["heap_held_bytes"] = held / n;
  state.counters["bound_counts_bytes"] = counted / n;
  state.counters["counted_over_held"] = counted / held;
}
BENCHMARK(BM_WaitingRecordHeap)->ArgName("short")->Arg(0)->Arg(1)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
