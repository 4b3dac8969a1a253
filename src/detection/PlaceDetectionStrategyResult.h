#pragma once

#include <memory>
#include <vector>

#include "kelto/ConfidenceLevel.h"
#include "kelto/Place.h"

namespace kelto {

// A strategy's or detector's answer: the places that match and how sure the answer is.
class PlaceDetectionStrategyResult {
 public:
  PlaceDetectionStrategyResult(std::vector<std::shared_ptr<Place>> places, ConfidenceLevel confidence)
      : places_(std::move(places)), confidence_(confidence) {}

  // One shared instance with no places and Undetermined, never changed.
  static const std::shared_ptr<PlaceDetectionStrategyResult>& emptyResult() {
    static const auto* const empty =
        new std::shared_ptr<PlaceDetectionStrategyResult>(std::make_shared<PlaceDetectionStrategyResult>(
            std::vector<std::shared_ptr<Place>>{}, ConfidenceLevel::Undetermined));
    return *empty;
  }

  const std::vector<std::shared_ptr<Place>>& places() const { return places_; }
  ConfidenceLevel confidence() const { return confidence_; }

 private:
  const std::vector<std::shared_ptr<Place>> places_;
  const ConfidenceLevel confidence_;
};

}  // namespace kelto
