/*
 * Implements the trigger on a category of points of interest. It holds just a transition and a
 * category, and offers no getPlaces() because its places are not known before a visit. Runners
 * come from the shared factory template, and the description goes through details_.
 */
#include "recipe/PoiTrigger.h"

#include <string>

#include "foundation/CachedDetails.h"
#include "foundation/Tracer.h"
#include "recipe/RunnerFactory.h"

namespace kelto {

namespace {
constexpr const char* kSource = "PoiTrigger";
}  // namespace

PoiTrigger::PoiTrigger(TransitionType transitionType, PoiType poiType)
    : transitionType_(transitionType), poiType_(poiType) {}

std::shared_ptr<ITriggerRunner> PoiTrigger::createTriggerRunner() const {
  // The template locks the trigger's weak self reference, so the trigger must already be owned by
  // a shared pointer.
  return runnerFactory::createTriggerRunnerFor(*this, kSource);
}

JsonValue PoiTrigger::details() const {
  return details_.get([this] {
    JsonValue built = JsonValue::object({
        {"triggerType", kSource},
        {"transition", description(transitionType_)},
        {"category", description(poiType_)},
    });
    return built;
  });
}

void PoiTrigger::setDetails(JsonValue details) { details_.set(std::move(details)); }

}  // namespace kelto
