// Event recording: throughput of the entry point and the caller's cost per call.
//
// Each figure is a ratio against a baseline timed in the same iterations:
//   throughput:  records written through SdkEventRecorder::instance().write with typical Location
//                details until they are in their file, against writing the same bytes with one
//                write(2) per line to an open file;
//   caller time: the median time one write() call keeps its caller (it only enqueues), against
//                the median time of handing an empty block to a serial queue, and against pushing
//                the same record onto a deque under a plain mutex.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "events/KeltoEventDataRecorder.h"
#include "events/SdkEventRecorder.h"
#include "platform/SerialQueue.h"
#include "kelto/testing/SimWorld.h"

#include "BenchWorld.h"

using namespace kelto;
using SteadyClock = std::chrono::steady_clock;

namespace {

using bench::world;

JsonValue typicalDetails(int i) {
  // The index moves only the latitude, by a millionth of a degree: 1999 gives 52.522007. Records
  // thus differ in content but hardly in size.
  return JsonValue::object({{"lat", 52.520008 + i * 1e-6},
                            {"lon", 13.404954},
                            {"horizontalAccuracy", 65.0},
                            {"verticalAccuracy", 10.0},
                            {"altitude", 34.25},
                            {"course", -1.0},
                            {"speed", -1.0},
                            {"timestamp", "2026-03-02 08:00:00.000 +0000"},
                            {"significantChange", false}});
}

// A record line as the recorder writes it, for the baseline's bytes.
std::string typicalLine() {
  JsonValue record = JsonValue::object({{"event_time", 1772438400.125},
                                        {"event_type", 1},
                                        {"app_id", "com.example.simhost"},
                                        {"user_id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                                        {"session_id", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
                                        {"session_event_id", 123456},
                                        {"version_id", 9},
                                        {"seconds_from_gmt", 0},
                                        {"details", typicalDetails(0)}});
  // The newline is part of the measured bytes, as each record takes one line.
  return *record.write().text + "\n";
}

// Blocks until the records queued so far have been written. write() only enqueues, so without this
// call a timing would end, or the logs be deleted, with records still waiting.
void flushMain() { SdkEventRecorder::instance().eventRecorder()->eventRecorder().flushSync(); }

void clearLogs() {
  std::error_code ec;
  // With the error code, a logs directory that does not exist gives an empty loop instead of an
  // exception, and a file that cannot be removed is passed over. The baseline file lies outside
  // this directory and is left alone.
  for (const auto& entry : std::filesystem::directory_iterator(world().documentsDirectory() + "/logs", ec)) {
    std::filesystem::remove(entry.path(), ec);
  }
}

double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_RecordThroughput(benchmark::State& state) {
  world();
  const int batch = static_cast<int>(state.range(0));
  const std::string line = typicalLine();
  const std::string baselinePath = world().documentsDirectory() + "/baseline.log";
  std::vector<JsonValue> details;
  // Built once, ahead of the loop, so making the JSON values is not charged to the recorder.
  for (int i = 0; i < batch; ++i) details.push_back(typicalDetails(i));
  double recorderTime = 0, baselineTime = 0;
  std::int64_t records = 0;
  for (auto _ : state) {
    // write() is handed its details by move, which uses them up, so each iteration needs a new
    // set. The copying is done before the clock starts.
    auto copies = details;
    const auto t0 = SteadyClock::now();
    for (int i = 0; i < batch; ++i) SdkEventRecorder::instance().write(EventType::Location, std::move(copies[i]));
    // Inside the timed span on purpose: the figure covers the records' way into their file, not
    // just the enqueueing.
    flushMain();
    const auto t1 = SteadyClock::now();

    // Truncating gives each round an empty file. Opening and closing fall outside t2 to t3, which
    // leaves only the write calls in the baseline.
    const int fd = ::open(baselinePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const auto t2 = SteadyClock::now();
    for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    const auto t3 = SteadyClock::now();
    ::close(fd);

    recorderTime += seconds(t1 - t0);
    baselineTime += seconds(t3 - t2);
    records += batch;
    state.PauseTiming();
    // Keeps log files from piling up over the iterations; the sums above are already taken.
    clearLogs();
    state.ResumeTiming();
  }
  state.counters["records_per_s"] = records / recorderTime;
  state.counters["baseline_lines_per_s"] = records / baselineTime;
  // A ratio of times, not of rates: 2 means the recorder needs twice as long as the plain writes
  // for the same number of records.
  state.counters["time_ratio_vs_write2"] = recorderTime / baselineTime;
}
BENCHMARK(BM_RecordThroughput)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

double median(std::vector<double>& v) {
  // Partial sorting is enough to place the middle element, but it reorders the caller's vector.
  // For an even count this is the upper middle: of 1, 2, 3, 4 it returns 3. The vector must not be
  // empty.
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void BM_WriteCallerTime(benchmark::State& state) {
  world();
  const int batch = 1000;
  platform::SerialQueue baselineQueue("bench:baseline");
  // Only this thread takes the lock, so the push figure is the cost without contention.
  std::mutex pushMutex;
  std::deque<EventRecord> pushed;
  std::vector<double> writeNs, baselineNs, pushNs;
  for (auto _ : state) {
    std::vector<JsonValue> details, pushDetails;
    for (int i = 0; i < batch; ++i) details.push_back(typicalDetails(i));
    // A second set is needed because the recorder's call and the deque push each move their
    // details away.
    for (int i = 0; i < batch; ++i) pushDetails.push_back(typicalDetails(i));
    for (int i = 0; i < batch; ++i) {
      // The three operations alternate call by call, so a slow spell of the machine touches all of
      // them alike. Each time stamp ends one span and starts the next, and every span carries
      // about one clock reading.
      const auto t0 = SteadyClock::now();
      SdkEventRecorder::instance().write(EventType::Location, std::move(details[i]));
      const auto t1 = SteadyClock::now();
      baselineQueue.async([] {});
      const auto t2 = SteadyClock::now();
      {
        std::lock_guard<std::mutex> lock(pushMutex);
        // The record is put together under the lock, and the enclosing block releases the lock
        // before t3, so building, locking and unlocking all count.
        pushed.push_back(EventRecord{EventType::Location, std::move(pushDetails[i])});
      }
      const auto t3 = SteadyClock::now();
      writeNs.push_back(seconds(t1 - t0) * 1e9);
      baselineNs.push_back(seconds(t2 - t1) * 1e9);
      pushNs.push_back(seconds(t3 - t2) * 1e9);
    }
    state.PauseTiming();
    // The backlog is drained before the logs are cleared; in the other order, waiting records
    // would be written after the clean-up. Emptying the queue and the deque too lets each
    // iteration start without leftovers.
    flushMain();
    baselineQueue.sync([] {});
    pushed.clear();
    clearLogs();
    state.ResumeTiming();
  }
  // Medians, because a few calls held up by the system would pull a mean far from the usual cost.
  const double writeMedian = median(writeNs);
  const double baselineMedian = median(baselineNs);
  const double pushMedian = median(pushNs);
  state.counters["write_median_ns"] = writeMedian;
  state.counters["enqueue_median_ns"] = baselineMedian;
  state.counters["locked_push_median_ns"] = pushMedian;
  state.counters["median_ratio_vs_enqueue"] = writeMedian / baselineMedian;
  state.counters["median_ratio_vs_locked_push"] = writeMedian / pushMedian;
}
BENCHMARK(BM_WriteCallerTime)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
