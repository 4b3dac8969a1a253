/*
 * Carries the time, places and confidence of one trigger's fire through the engine. All three are
 * const, so an instance can be shared by pointer without a holder changing it, and each external
 * event is built anew from them.
 */
#pragma once

#include <memory>
#include <vector>

#include "kelto/ConfidenceLevel.h"
#include "kelto/Date.h"
#include "kelto/Place.h"
#include "kelto/TriggerFiredArgs.h"

namespace kelto {

// One trigger that fired, inside the engine.
class TriggerFiredInternalArgs {
 public:
  TriggerFiredInternalArgs(Date timestamp, std::vector<std::shared_ptr<Place>> places, ConfidenceLevel confidenceLevel)
      : timestamp_(timestamp), places_(std::move(places)), confidenceLevel_(confidenceLevel) {}

  Date timestamp() const { return timestamp_; }
  // Refers into this object, so it must not outlive it; empty when the trigger fired without a
  // place.
  const std::vector<std::shared_ptr<Place>>& places() const { return places_; }
  ConfidenceLevel confidenceLevel() const { return confidenceLevel_; }

  // The host-facing form (home rounded there).
  std::shared_ptr<TriggerFiredArgs> createExternalEvent() const {
    return std::make_shared<TriggerFiredArgs>(timestamp_, places_, confidenceLevel_);
  }

 private:
  const Date timestamp_;
  const std::vector<std::shared_ptr<Place>> places_;
  const ConfidenceLevel confidenceLevel_;
};

}  // namespace kelto
