#pragma once

namespace kelto {

// Names the point of interest of a trigger's category around a visit.
class IPoiPlaceDetector {
 public:
  virtual ~IPoiPlaceDetector() = default;
};

}  // namespace kelto
