// Placeholder until the collector is built: listens to nothing.
#include "detection/EnterVisitPlaceDataCollector.h"

namespace kelto {

EnterVisitPlaceDataCollector::EnterVisitPlaceDataCollector() = default;
void EnterVisitPlaceDataCollector::start(const std::shared_ptr<VisitPlaceDetectorStartBag>&) {}
void EnterVisitPlaceDataCollector::stop() {}

}  // namespace kelto
