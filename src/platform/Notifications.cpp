#include "platform/Notifications.h"

#include <exception>

#include "platform/Log.h"
#include "platform/Platform.h"

namespace kelto::platform {

void Notifications::present(const std::string& body) {
  // The presenter is the host's code; whatever it throws must not unwind through the library.
  try {
    if (!Platform::instance().presentThroughHost(body)) logLine(LogLevel::Info, "Notifications.present : " + body);
  } catch (const std::exception& e) {
    logLine(LogLevel::Error, std::string("Notifications.present : the host's presenter failed: ") + e.what());
  } catch (...) {
    logLine(LogLevel::Error, "Notifications.present : the host's presenter failed");
  }
}

}  // namespace kelto::platform
