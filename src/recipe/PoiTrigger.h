#pragma once

#include <memory>

#include "foundation/CachedDetails.h"
#include "recipe/ITriggerInternal.h"
#include "kelto/PoiType.h"

namespace kelto {

// Arriving at or leaving a point of interest of one category, as the detection service names it.
class PoiTrigger final : public ITriggerInternal, public std::enable_shared_from_this<PoiTrigger> {
 public:
  PoiTrigger(TransitionType transitionType, PoiType poiType);

  std::shared_ptr<ITriggerRunner> createTriggerRunner() const override;
  JsonValue details() const override;
  void setDetails(JsonValue details);
  TransitionType transitionType() const override { return transitionType_; }
  TriggerType type() const override { return TriggerType::Poi; }

  PoiType poiType() const { return poiType_; }

 private:
  const TransitionType transitionType_;
  const PoiType poiType_;
  CachedDetails details_;
};

}  // namespace kelto
