#pragma once

#include "kelto/LocationPlatform.h"
#include "kelto/MotionPlatform.h"

namespace kelto::platform {

// The sensor backends of the platform configuration. With none configured (Linux has no sensors
// of its own), a stand-in answers that the service is not available, and says so once in the log:
// location managers that never deliver anything under a Restricted status and no way to ask for
// permission, and motion queries that fail.
LocationPlatform& locationPlatform();
MotionPlatform& motionPlatform();

}  // namespace kelto::platform
