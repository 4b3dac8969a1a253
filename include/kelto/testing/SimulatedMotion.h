#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "kelto/Export.h"
#include "kelto/MotionPlatform.h"

namespace kelto::platform {

// A motion backend driven by the test. It holds a scripted activity history: a query answers, in
// script order, the samples whose start date lies within [from, to] (a sample without a start date
// plays a faulty platform and is answered by every query). While an error is scripted, every query
// answers no list and that error instead. Answers go through the executor the caller names.
class KELTO_API SimulatedMotion final : public MotionPlatform {
 public:
  struct Query {
    Date from = 0.0;
    Date to = 0.0;
    bool operator==(const Query&) const = default;
  };

  SimulatedMotion();
  ~SimulatedMotion() override;
  SimulatedMotion(const SimulatedMotion&) = delete;
  SimulatedMotion& operator=(const SimulatedMotion&) = delete;

  void query(Date from, Date to, Executor queue, Handler handler) override;

  void setHistory(std::vector<MotionActivitySample> samples);
  void setError(std::optional<SensorError> error);

  // Every query asked so far, in order.
  std::vector<Query> queries() const;

 private:
  // Kept out of this header so that its lock can be the library's checked one.
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelto::platform
