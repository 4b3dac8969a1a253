/*
 * Pairs a list of places with one confidence; both are const members, so everyone who shares an
 * instance sees the same list and confidence for its whole life.
 */
#pragma once

#include <memory>
#include <vector>

#include "kelto/ConfidenceLevel.h"
#include "kelto/Place.h"

namespace kelto {

// What a collector hands to its transition callback.
class PlaceTransitionArgs {
 public:
  PlaceTransitionArgs(std::vector<std::shared_ptr<Place>> places, ConfidenceLevel confidence)
      : places_(std::move(places)), confidence_(confidence) {}

  const std::vector<std::shared_ptr<Place>>& places() const { return places_; }
  ConfidenceLevel confidence() const { return confidence_; }

 private:
  const std::vector<std::shared_ptr<Place>> places_;
  const ConfidenceLevel confidence_;
};

}  // namespace kelto
