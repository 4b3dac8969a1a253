/*
 * Checks on demand whether the user is outside all of the given regions, by pulling a location for
 * each evaluation. validate files the puller and the handler under a new number in evaluations_,
 * and either the pull's completion or stop takes the entry out and answers it. Removal comes
 * before the answer, so whichever of the two comes second finds no entry and the handler is not
 * called twice.
 */
#include "engine/FartherThanTriggerModifier.h"

#include <utility>

#include "foundation/LibraryQueue.h"
#include "foundation/IRunnerContext.h"
#include "foundation/Tracer.h"
#include "kelto/LocationPlatform.h"
#include "sensing/LocationChangedArgs.h"
#include "sensing/LocationReading.h"
#include "sensing/TimedLocationPuller.h"

namespace kelto {

namespace {
constexpr const char* kPullLogSource = "UsersLocation";
}  // namespace

FartherThanTriggerModifier::FartherThanTriggerModifier(RegionSource getRegions)
    : FartherThanTriggerModifier(std::move(getRegions), JsonValue::object()) {}

FartherThanTriggerModifier::FartherThanTriggerModifier(RegionSource getRegions, JsonValue details)
    : getRegions_(std::move(getRegions)), details_(std::move(details)) {}

void FartherThanTriggerModifier::validate(const std::shared_ptr<IRunnerContext>& runnerContext,
                                          OnEvaluated onEvaluated) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = weak_from_this().lock();
  // With no regions the answer is false at once, without a location pull.
  if (!getRegions_ || getRegions_().empty()) {
    if (onEvaluated) onEvaluated(false);
    return;
  }
  if (!self || !runnerContext || !runnerContext->locationManager() || !runnerContext->scheduler()) {
    Tracer::logError("FartherThanTriggerModifier", "validate", "no location manager or scheduler to pull with");
    if (onEvaluated) onEvaluated(false);
    return;
  }
  const std::uint64_t evaluation = ++nextEvaluation_;
  auto puller = std::make_shared<TimedLocationPuller>(kPullInterval, LocationAccuracy::hundredMeters, kMaxReadings);
  // Filed before the pull starts, so that a completion arriving during start would still find its
  // entry.
  evaluations_[evaluation] = Evaluation{puller, std::move(onEvaluated)};
  // The closure keeps the condition alive until its pull has answered: an evaluation under way
  // is answered even when the chain that asked has been dropped meanwhile.
  puller->start(runnerContext, [self, evaluation](std::vector<std::shared_ptr<LocationChangedArgs>> readings) {
    self->onTimedLocationPullerComplete(evaluation, readings);
  });
}

void FartherThanTriggerModifier::onTimedLocationPullerComplete(
    std::uint64_t evaluation, const std::vector<std::shared_ptr<LocationChangedArgs>>& readings) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto found = evaluations_.find(evaluation);
  if (found == evaluations_.end()) return;  // ended by stop, which answered it
  // The handler is moved out and the entry erased before the call, so a handler that calls
  // validate or stop meets a map without this evaluation.
  OnEvaluated onEvaluated = std::move(found->second.onEvaluated);
  evaluations_.erase(found);

  bool answer = false;
  if (readings.empty()) {
    Tracer::log(kPullLogSource, "onTimedLocationPullerComplete", "could not get a location reading");
  } else {
    // Only the first reading decides; any later ones are ignored.
    answer = isFartherThanAll(readings.front());
  }
  if (onEvaluated) onEvaluated(answer);
}

// The regions are read again: the stored place may have changed during the pull.
bool FartherThanTriggerModifier::isFartherThanAll(const std::shared_ptr<LocationChangedArgs>& reading) const {
  if (!reading || !reading->reading()) return false;
  const std::vector<std::shared_ptr<Region>> regions = getRegions_();
  if (regions.empty()) return false;
  for (const auto& region : regions) {
    // One null or overlapping region is enough for false: outside two regions but inside a third
    // is not farther.
    if (!region || region->overlaps(*reading->reading())) return false;
  }
  return true;
}

void FartherThanTriggerModifier::stop() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  std::map<std::uint64_t, Evaluation> ended;
  // Swapping first leaves evaluations_ empty, so a completion raised by stopping a puller finds
  // nothing, and a handler that calls validate adds to the member, not to the map being walked.
  ended.swap(evaluations_);
  for (auto& [id, evaluation] : ended) {
    if (evaluation.puller) evaluation.puller->stop();
  }
  // A second pass, so that the pullers are all stopped before the first handler runs.
  for (auto& [id, evaluation] : ended) {
    if (evaluation.onEvaluated) evaluation.onEvaluated(false);
  }
}

std::string FartherThanTriggerModifier::desc() const { return "FartherThanTriggerModifier"; }

JsonValue FartherThanTriggerModifier::details() const { return details_; }

}  // namespace kelto
