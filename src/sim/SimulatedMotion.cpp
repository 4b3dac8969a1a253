/*
 * Answers motion-history queries from samples or an error that a test has set, and remembers the
 * range of each query. The answer is copied under the lock and handed to the caller's queue after
 * it is released, so a later setHistory or setError does not alter it.
 */
#include "kelto/testing/SimulatedMotion.h"

#include <utility>

#include "platform/Log.h"
#include "platform/Sync.h"

namespace kelto::platform {

struct SimulatedMotion::State {
  mutable Mutex m;
  std::vector<MotionActivitySample> history GUARDED_BY(m);
  std::optional<SensorError> error GUARDED_BY(m);
  std::vector<Query> queries GUARDED_BY(m);
};

SimulatedMotion::SimulatedMotion() : state_(std::make_unique<State>()) {}
SimulatedMotion::~SimulatedMotion() = default;

void SimulatedMotion::query(Date from, Date to, Executor queue, Handler handler) {
  std::optional<std::vector<MotionActivitySample>> samples;
  std::optional<SensorError> error;
  {
    MutexLock lock(&state_->m);
    state_->queries.push_back(Query{from, to});
    // An error takes precedence over the history: the handler gets either an error and no list, or
    // a list, perhaps empty, and no error.
    if (state_->error) {
      error = state_->error;
    } else {
      samples.emplace();
      for (const auto& sample : state_->history) {
        // Both ends are included: for 10 to 20, starts at 10 and 20 match and 21 does not. A
        // sample without a start date matches every range.
        if (!sample.startDate || (*sample.startDate >= from && *sample.startDate <= to)) samples->push_back(sample);
      }
    }
  }
  if (!handler) return;
  auto answer = [handler = std::move(handler), samples = std::move(samples), error = std::move(error)] {
    handler(samples, error);
  };
  if (!queue) {
    logLine(LogLevel::Error, "SimulatedMotion.query : no queue to answer on; answering on the caller's thread");
    answer();
    return;
  }
  queue(std::move(answer));
}

void SimulatedMotion::setHistory(std::vector<MotionActivitySample> samples) {
  MutexLock lock(&state_->m);
  state_->history = std::move(samples);
}

void SimulatedMotion::setError(std::optional<SensorError> error) {
  MutexLock lock(&state_->m);
  state_->error = std::move(error);
}

std::vector<SimulatedMotion::Query> SimulatedMotion::queries() const {
  MutexLock lock(&state_->m);
  return state_->queries;
}

}  // namespace kelto::platform
