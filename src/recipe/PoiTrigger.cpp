#include "recipe/PoiTrigger.h"

#include <string>

#include "detection/EnterVisitPlaceDataCollector.h"
#include "detection/ExitVisitPlaceDataCollector.h"
#include "detection/PoiPlaceOnServerDetector.h"
#include "engine/PoiTriggerRunner.h"
#include "foundation/Tracer.h"

namespace kelto {

namespace {
constexpr const char* kSource = "PoiTrigger";
}  // namespace

PoiTrigger::PoiTrigger(TransitionType transitionType, PoiType poiType)
    : transitionType_(transitionType), poiType_(poiType) {}

std::shared_ptr<ITriggerRunner> PoiTrigger::createTriggerRunner() const {
  auto self = std::const_pointer_cast<PoiTrigger>(weak_from_this().lock());
  if (!self) {
    Tracer::logError(kSource, "createRunner", "the trigger is not held by a shared pointer");
    return nullptr;
  }
  std::shared_ptr<IVisitPlaceDataCollector> collector;
  switch (transitionType_) {
    case TransitionType::Enter:
      collector = std::make_shared<EnterVisitPlaceDataCollector>();
      break;
    case TransitionType::Exit:
      collector = std::make_shared<ExitVisitPlaceDataCollector>(std::make_shared<EnterVisitPlaceDataCollector>());
      break;
    default:
      Tracer::logError(kSource, "createRunner", "No case for " + std::to_string(rawValue(transitionType_)));
      return nullptr;
  }
  return std::make_shared<PoiTriggerRunner>(self, collector, std::make_shared<PoiPlaceOnServerDetector>());
}

JsonValue PoiTrigger::details() const {
  {
    platform::MutexLock lock(&detailsMutex_);
    if (details_) return *details_;
  }
  JsonValue built = JsonValue::object({
      {"triggerType", kSource},
      {"transition", description(transitionType_)},
      {"category", description(poiType_)},
  });
  platform::MutexLock lock(&detailsMutex_);
  if (!details_) details_ = std::move(built);
  return *details_;
}

void PoiTrigger::setDetails(JsonValue details) {
  platform::MutexLock lock(&detailsMutex_);
  details_ = std::move(details);
}

}  // namespace kelto
