#pragma once

#include <memory>

#include "kelto/Export.h"
#include "kelto/RecipeFiredArgs.h"

namespace kelto {

// The host's delegate. A real firing calls it on the main queue; the test utility calls it on
// the caller's thread.
class KELTO_API RecipeFiredDelegate {
 public:
  virtual ~RecipeFiredDelegate() = default;
  virtual void recipeFired(const std::shared_ptr<RecipeFiredArgs>& args) = 0;
};

}  // namespace kelto
