#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "recipe/IConditionalElementInternal.h"
#include "kelto/JsonValue.h"
#include "kelto/Region.h"

namespace kelto {

class LocationChangedArgs;
class TimedLocationPuller;

// Holds when one reading pulled at the evaluation lies outside every region of its source.
// Make it with std::make_shared.
//
// Each evaluation has its own pull (60 seconds at hundred-metre accuracy, ended by the first
// reading) and its own answer closure, so evaluations that overlap, from one chain or from several
// recipes over one trigger, never take each other's answer: every validate is answered exactly
// once. Runs on the library's queue and takes no lock.
class FartherThanTriggerModifier final : public IConditionalElementInternal,
                                         public std::enable_shared_from_this<FartherThanTriggerModifier> {
 public:
  using RegionSource = std::function<std::vector<std::shared_ptr<Region>>()>;

  static constexpr double kPullInterval = 60.0;
  static constexpr int kMaxReadings = 1;

  explicit FartherThanTriggerModifier(RegionSource getRegions);
  FartherThanTriggerModifier(RegionSource getRegions, JsonValue details);

  // False at once, pulling nothing, when the source yields no region; otherwise the answer comes
  // when the pull ends.
  void validate(const std::shared_ptr<IRunnerContext>& runnerContext, OnEvaluated onEvaluated) override;
  // Ends every pull in progress; each of their evaluations is answered false.
  void stop() override;
  std::string desc() const override;
  JsonValue details() const override;

  // Evaluations still waiting for their pull.
  std::size_t pendingEvaluations() const { return evaluations_.size(); }

 private:
  struct Evaluation {
    std::shared_ptr<TimedLocationPuller> puller;
    OnEvaluated onEvaluated;
  };

  void onTimedLocationPullerComplete(std::uint64_t evaluation,
                                     const std::vector<std::shared_ptr<LocationChangedArgs>>& readings);
  bool isFartherThanAll(const std::shared_ptr<LocationChangedArgs>& reading) const;

  const RegionSource getRegions_;
  const JsonValue details_;
  std::map<std::uint64_t, Evaluation> evaluations_;
  std::uint64_t nextEvaluation_ = 0;
};

}  // namespace kelto
