#include "platform/Notifications.h"

#include <exception>

#include "platform/Log.h"
#include "platform/Platform.h"

namespace kelto::platform {

void Notifications::present(const std::string& body) {
  const auto& presenter = Platform::instance().config().notificationPresenter;
  if (!presenter) {
    logLine(LogLevel::Info, "Notifications.present : " + body);
    return;
  }
  // The presenter is the host's code; whatever it throws must not unwind through the library.
  try {
    presenter(body);
  } catch (const std::exception& e) {
    logLine(LogLevel::Error, std::string("Notifications.present : the host's presenter failed: ") + e.what());
  } catch (...) {
    logLine(LogLevel::Error, "Notifications.present : the host's presenter failed");
  }
}

}  // namespace kelto::platform
