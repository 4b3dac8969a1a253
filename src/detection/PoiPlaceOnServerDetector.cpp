// Placeholder until the detector is built.
#include "detection/PoiPlaceOnServerDetector.h"

namespace kelto {

PoiPlaceOnServerDetector::PoiPlaceOnServerDetector() = default;

}  // namespace kelto
