// Placeholder until the collector is built: listens to nothing.
#include "detection/ExitVisitPlaceDataCollector.h"

namespace kelto {

ExitVisitPlaceDataCollector::ExitVisitPlaceDataCollector(std::shared_ptr<EnterVisitPlaceDataCollector>) {}
void ExitVisitPlaceDataCollector::start(const std::shared_ptr<VisitPlaceDetectorStartBag>&) {}
void ExitVisitPlaceDataCollector::stop() {}

}  // namespace kelto
