#pragma once

#include <memory>

namespace kelto {

class VisitCallbackParams;

// A listener of the visit detector, told apart by identity. Called on the library's serial
// queue; every listener of one visit gets the same params object and must not change it.
class VisitCallback {
 public:
  virtual ~VisitCallback() = default;
  virtual void visitOccured(const std::shared_ptr<VisitCallbackParams>& params) = 0;
};

}  // namespace kelto
