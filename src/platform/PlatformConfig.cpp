/*
 * Passes the host's configuration on to the platform and, when it is refused, reports the reason
 * through the caller's error pointer.
 */
#include "kelto/PlatformConfig.h"

#include <utility>

#include "platform/ErrorReporting.h"
#include "platform/Platform.h"

namespace kelto {

bool configurePlatform(PlatformConfig config, KeltoSdkErrorPointer* errorPtr) {
  if (platform::Platform::configure(std::move(config))) return true;
  reportError(errorPtr, "The platform is already in use; configure it before the library's first use");
  return false;
}

}  // namespace kelto
