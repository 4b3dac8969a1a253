#pragma once

#include <memory>

#include "kelto/ActivityType.h"
#include "kelto/ConditionalElement.h"
#include "kelto/Export.h"
#include "kelto/KeltoSdkError.h"

namespace kelto {

// Conditions on the user's motion activity. The condition judges the motion of the 30 minutes
// before each evaluation whatever the trigger's transition, so both names build the same
// condition. Each call also has the platform ask the user for motion permission (one second
// later, from the main queue; a call made before the library's first use asks a second after
// that use, so it leaves the configuration open). Neither call fails.
class KELTO_API UsersActivity {
 public:
  UsersActivity() = default;

  static std::shared_ptr<ConditionalElement> arrivedBy(ActivityType activityType,
                                                       KeltoSdkErrorPointer* errorPtr = nullptr);
  static std::shared_ptr<ConditionalElement> departedBy(ActivityType activityType,
                                                        KeltoSdkErrorPointer* errorPtr = nullptr);
};

}  // namespace kelto
