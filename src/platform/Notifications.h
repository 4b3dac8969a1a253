#pragma once

#include <string>

namespace kelto::platform {

// Local notifications shown to the person holding the device.
class Notifications {
 public:
  // Shows the body at once, through the host's presenter (PlatformConfig::notificationPresenter)
  // when it installed one, otherwise as an information line. Runs on the caller's thread; there
  // is no permission to ask for and nothing to register first.
  static void present(const std::string& body);
};

}  // namespace kelto::platform
