#pragma once

#include "detection/IPoiPlaceDetector.h"

namespace kelto {

// Asks the point-of-interest detection service.
class PoiPlaceOnServerDetector final : public IPoiPlaceDetector {
 public:
  PoiPlaceOnServerDetector();
};

}  // namespace kelto
