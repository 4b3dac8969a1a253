// Location fan-out and the per-reading cost of the Location record.
//
// Each figure is reported as a ratio against a baseline timed in the same iterations:
//   fan-out: per_client_ratio is what each of N no-op clients (listeners, or requesters) costs
//            in a delivery through the location manager, (delivery to N clients - delivery to
//            none) / N, against one direct call of the same clients through the same interface
//            on the same thread. A delivery
//            is timed on the library's queue, from handing the reading over in one block until
//            the block queued behind the delivery starts: everything the delivery does, without
//            the wake-up of the queue's thread, a fixed cost that jitters by microseconds under
//            load and would swamp a per-client figure of a few nanoseconds. hop_median_ns is that
//            fixed cost of the hop onto the library's queue (handing a reading over from another
//            thread until a manager's only listener has it), also as a ratio against handing an
//            empty block to a bare serial queue and seeing it run;
//   record:  one platform reading handled on the delegate thread (reading, rounding decision,
//            Location record, hand-over) against making the reading and handing an empty block to
//            the library's queue, with no home stored and with one; means and medians. The
//            enqueue row times only the hand-over of a finished record to the event recorder
//            against the same baseline, the share of the record row that is the recorder's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "api/PlaceArchives.h"
#include "events/EventSink.h"
#include "events/SdkEventRecorder.h"
#include "foundation/Extensions.h"
#include "foundation/LocationRequest.h"
#include "kelto/PersonalizedPlace.h"
#include "places/PersonalizedPlacesRepository.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"
#include "foundation/OperationDispatcher.h"
#include "platform/WorkTracker.h"
#include "kelto/testing/SimWorld.h"
#include "sensing/LocationChangedArgs.h"
#include "sensing/LocationManager.h"
#include "sensing/LocationReading.h"
#include "runtime/ProcessGraph.h"

#include "BenchWorld.h"

using namespace kelto;
using Clock = std::chrono::steady_clock;

namespace {

// What the process graph hands the location manager it builds.
std::shared_ptr<const EventSink> processEvents() {
  return std::make_shared<const EventSink>(ProcessGraph::shared().eventRecorder());
}

using bench::world;

// A client that does nothing with the reading: the direct call the fan-out is measured against.
class NoOpCallback final : public ILocationCallback {
 public:
  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) override {
    benchmark::DoNotOptimize(args.get());
  }
};

// The last listener of a manager: reads the clock, then tells the waiting thread it was called.
class EndStamp final : public ILocationCallback {
 public:
  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>&) override {
    at_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    calls_.store(calls_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  long calls() const { return calls_.load(std::memory_order_acquire); }
  Clock::rep at() const { return at_.load(std::memory_order_relaxed); }

 private:
  alignas(64) std::atomic<Clock::rep> at_{0};
  std::atomic<long> calls_{0};
};

using CallbackList = std::vector<std::shared_ptr<ILocationCallback>>;

// The direct baseline: the clients walked by hand, through the same interface.
[[gnu::noinline]] void callEach(const CallbackList& list, const std::shared_ptr<LocationChangedArgs>& args) {
  for (const auto& callback : list) callback->onLocationChanged(args);
}

Clock::rep ticks() { return Clock::now().time_since_epoch().count(); }

// Runs the block on the library's queue and waits until it has run; what it wrote is then visible.
// The flag has a cache line of its own, so the waiting thread's reads never hold up the queue's
// thread while it writes its stamps.
template <class F>
void onLibraryQueue(F&& block) {
  struct alignas(64) Flag {
    std::atomic<bool> done{false};
  } flag;
  DefaultOperationDispatcher::dispatch([&] { block(flag.done); });
  while (!flag.done.load(std::memory_order_acquire)) {
  }
}

struct alignas(64) Span {
  Clock::rep start = 0;
  Clock::rep end = 0;
  double ns() const { return static_cast<double>(end - start); }
};

// A reading handed over from a block on the library's queue until the block queued behind its
// delivery starts: the whole delivery, on the queue's thread, without the wake-up of that thread.
double deliverySpan(LocationManager& manager, const std::shared_ptr<LocationChangedArgs>& args) {
  Span span;
  onLibraryQueue([&](std::atomic<bool>& done) {
    span.start = ticks();
    manager.onLocationChanged(args);
    DefaultOperationDispatcher::dispatch([&] {
      span.end = ticks();
      done.store(true, std::memory_order_release);
    });
  });
  return span.ns();
}

PlatformPosition samplePosition(double latitude) {
  PlatformPosition p;
  p.coordinate = {latitude, 2.3522219};
  p.timestamp = 1433152800.0;
  p.horizontalAccuracy = 5.0;
  p.verticalAccuracy = 10.0;
  return p;
}

double median(std::vector<double>& v) {
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

double nanos(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// The clients are passive listeners, or requesters of positioning, which the manager reaches through
// their requests.
void fanOut(benchmark::State& state, bool asRequesters) {
  world();
  const long clients = state.range(0);
  CallbackList noOps;
  for (long k = 0; k < clients; ++k) noOps.push_back(std::make_shared<NoOpCallback>());
  // Both managers end their list with a stamp, so they differ by the N clients alone.
  auto fullEnd = std::make_shared<EndStamp>(), emptyEnd = std::make_shared<EndStamp>();
  auto full = std::make_shared<LocationManager>(world().location().makeLocationManager(), processEvents(),
                                                ProcessGraph::shared().cachedHome());
  auto empty = std::make_shared<LocationManager>(world().location().makeLocationManager(), processEvents(),
                                                 ProcessGraph::shared().cachedHome());
  for (const auto& callback : noOps) {
    if (asRequesters) {
      full->requestLocationUpdatesWith(std::make_shared<LocationRequest>(3000.0, callback));
    } else {
      full->sendLocationUpdatesTo(callback);
    }
  }
  full->sendLocationUpdatesTo(fullEnd);
  empty->sendLocationUpdatesTo(emptyEnd);
  platform::SerialQueue bare("bench:bare");
  const auto args = std::make_shared<LocationChangedArgs>(toLocationReading(samplePosition(48.0), false));
  // The direct walks end with a stamp too, as the managers' lists do.
  CallbackList direct = noOps, none;
  direct.push_back(std::make_shared<EndStamp>());
  none.push_back(std::make_shared<EndStamp>());

  std::vector<double> fullSpan, emptySpan, directSpan, directNoneSpan, hop, bareHop;
  for (auto _ : state) {
    // Each walk is timed right after an untimed one of its own, so that both sides find the clients
    // and their lists in the cache, whatever ran on that core while the queue's thread slept.
    deliverySpan(*full, args);
    fullSpan.push_back(deliverySpan(*full, args));
    deliverySpan(*empty, args);
    emptySpan.push_back(deliverySpan(*empty, args));

    Span walk, walkNone;
    onLibraryQueue([&](std::atomic<bool>& done) {
      callEach(direct, args);
      walk.start = ticks();
      callEach(direct, args);
      walk.end = walkNone.start = ticks();
      callEach(none, args);
      walkNone.end = ticks();
      done.store(true, std::memory_order_release);
    });
    directSpan.push_back(walk.ns());
    directNoneSpan.push_back(walkNone.ns());

    const long target = emptyEnd->calls() + 1;
    const auto posted = ticks();
    empty->onLocationChanged(args);
    while (emptyEnd->calls() < target) {
    }
    hop.push_back(static_cast<double>(emptyEnd->at() - posted));

    std::atomic<bool> ran{false};
    const auto q0 = Clock::now();
    bare.async([&ran] { ran.store(true, std::memory_order_release); });
    while (!ran.load(std::memory_order_acquire)) {
    }
    bareHop.push_back(nanos(Clock::now() - q0));
  }
  const double n = static_cast<double>(clients);
  const double oneCall = (median(directSpan) - median(directNoneSpan)) / n;
  const double perClient = (median(fullSpan) - median(emptySpan)) / n;
  const double hopMedian = median(hop);
  state.counters["per_client_ratio"] = perClient / oneCall;
  state.counters["per_client_ns"] = perClient;
  state.counters["direct_call_ns"] = oneCall;
  state.counters["delivery_fixed_ns"] = median(emptySpan);
  state.counters["hop_median_ns"] = hopMedian;
  state.counters["hop_ratio_vs_bare_queue"] = hopMedian / median(bareHop);
  world().runUntilIdle();
}

void BM_LocationFanOut(benchmark::State& state) { fanOut(state, false); }
BENCHMARK(BM_LocationFanOut)->Arg(100)->Arg(1000)->UseRealTime();

void BM_LocationFanOutToRequesters(benchmark::State& state) { fanOut(state, true); }
BENCHMARK(BM_LocationFanOutToRequesters)->Arg(100)->Arg(1000)->UseRealTime();

// The Location record of one reading, as the location manager handles it on the delegate thread,
// against the same run's baseline. The machine these run on is shared, so besides the means the
// medians of the single iterations are given, which a descheduled iteration does not move.
struct RecordTimes {
  std::vector<double> measured, baseline;
  double measuredTotal = 0, baselineTotal = 0;

  void report(benchmark::State& state) {
    const double n = static_cast<double>(measured.size());
    state.counters["record_ns"] = measuredTotal / n;
    state.counters["handoff_ns"] = baselineTotal / n;
    state.counters["ratio"] = measuredTotal / baselineTotal;
    const double measuredMedian = median(measured), baselineMedian = median(baseline);
    state.counters["record_median_ns"] = measuredMedian;
    state.counters["handoff_median_ns"] = baselineMedian;
    state.counters["median_ratio"] = measuredMedian / baselineMedian;
  }
};

template <typename Measured>
void runRecordLoop(benchmark::State& state, Measured&& measuredPart) {
  const PlatformPosition position = samplePosition(48.8566134);
  RecordTimes times;
  long sinceDrain = 0;
  for (auto _ : state) {
    const auto b0 = Clock::now();
    auto reading = toLocationReading(position, false);
    DefaultOperationDispatcher::dispatch([reading] { benchmark::DoNotOptimize(reading.get()); });
    const auto b1 = Clock::now();
    const double measured = measuredPart();
    const double baseline = nanos(b1 - b0);
    times.baseline.push_back(baseline);
    times.baselineTotal += baseline;
    times.measured.push_back(measured);
    times.measuredTotal += measured;

    if (++sinceDrain == 2000) {  // keep the recorder's backlog bounded, outside the timed parts
      state.PauseTiming();
      world().runUntilIdle();
      sinceDrain = 0;
      state.ResumeTiming();
    }
  }
  times.report(state);
  world().runUntilIdle();
}

void storeHome(bool withHome) {
  if (withHome) {
    UserDefaultsExtensions::setAndEncodeObject(PersonalizedPlace(48.85, 2.35, 50.0, PersonalizedPlaceType::Home),
                                               PersonalizedPlacesRepository::HomeKey);
  } else {
    platform::UserDefaults::standard().remove(PersonalizedPlacesRepository::HomeKey);
  }
}

void BM_LocationRecord(benchmark::State& state) {
  world();
  storeHome(state.range(0) == 1);
  auto platformManager = world().location().makeLocationManager();
  auto manager =
      std::make_shared<LocationManager>(platformManager, processEvents(), ProcessGraph::shared().cachedHome());
  const std::vector<PlatformPosition> batch = {samplePosition(48.8566134)};
  runRecordLoop(state, [&] {
    const auto m0 = Clock::now();
    manager->didUpdateLocations(*platformManager, batch);
    return nanos(Clock::now() - m0);
  });
}
BENCHMARK(BM_LocationRecord)->ArgName("home")->Arg(0)->Arg(1)->UseRealTime();

// The part of the row above that is the recorder's: handing a finished Location record (the same
// members as a reading's) to the event recorder, the details built before the clock starts.
void BM_LocationRecordEnqueue(benchmark::State& state) {
  world();
  storeHome(false);
  auto platformManager = world().location().makeLocationManager();
  auto manager =
      std::make_shared<LocationManager>(platformManager, processEvents(), ProcessGraph::shared().cachedHome());
  const std::vector<PlatformPosition> batch = {samplePosition(48.8566134), samplePosition(48.8567134)};
  // One record as the manager writes it for a reading after the first, taken from the observer.
  JsonValue details;
  SdkEventRecorder::setWriteObserverForTesting([&details](EventType type, const JsonValue& written) {
    if (type == EventType::Location) details = written;
  });
  manager->didUpdateLocations(*platformManager, batch);
  SdkEventRecorder::setWriteObserverForTesting(nullptr);
  world().runUntilIdle();
  runRecordLoop(state, [&] {
    JsonValue copy = details;
    const auto m0 = Clock::now();
    SdkEventRecorder::instance().write(EventType::Location, std::move(copy));
    return nanos(Clock::now() - m0);
  });
  state.counters["members"] = static_cast<double>(details.size());
}
BENCHMARK(BM_LocationRecordEnqueue)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
