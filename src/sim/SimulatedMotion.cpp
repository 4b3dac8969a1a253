#include "kelto/testing/SimulatedMotion.h"

#include <utility>

#include "platform/Log.h"

namespace kelto::platform {

void SimulatedMotion::query(Date from, Date to, Executor queue, Handler handler) {
  std::optional<std::vector<MotionActivitySample>> samples;
  std::optional<SensorError> error;
  {
    std::lock_guard<std::mutex> lock(m_);
    queries_.push_back(Query{from, to});
    if (error_) {
      error = error_;
    } else {
      samples.emplace();
      for (const auto& sample : history_) {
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
  std::lock_guard<std::mutex> lock(m_);
  history_ = std::move(samples);
}

void SimulatedMotion::setError(std::optional<SensorError> error) {
  std::lock_guard<std::mutex> lock(m_);
  error_ = std::move(error);
}

std::vector<SimulatedMotion::Query> SimulatedMotion::queries() const {
  std::lock_guard<std::mutex> lock(m_);
  return queries_;
}

}  // namespace kelto::platform
