#include "foundation/NotificationSender.h"

#include <string>

#include "foundation/IRunnerContext.h"
#include "foundation/SdkAppContext.h"
#include "foundation/SdkSettings.h"
#include "platform/Notifications.h"

namespace kelto {

namespace {

bool passesGate() {
  if (SdkAppContext::isKeltoApp()) {
    const std::string& userId = SdkAppContext::userId();
    for (const std::string& entry : NotificationSender::developerUserIds()) {
      if (!entry.empty() && userId.find(entry) != std::string::npos) return true;
    }
  }
  return SdkAppContext::sendDebugNotifications();
}

std::string withSuffix(std::string_view body, std::string_view suffix) {
  std::string text(body);
  text += " (";
  text += suffix;
  text += ")";
  return text;
}

}  // namespace

std::vector<std::string> NotificationSender::developerUserIds() {
  return SdkSettingsManager::settings().getDeveloperUserIds();
}

void NotificationSender::send(std::string_view body) {
  if (!passesGate()) return;
  // The platform shows a local notification at once, with its default sound; it has no
  // notification settings to register first.
  platform::Notifications::present(std::string(body));
}

void NotificationSender::send(std::string_view title, std::string_view body) { send(withSuffix(body, title)); }

void NotificationSender::send(const std::shared_ptr<IRunnerContext>& runnerContext, std::string_view body) {
  // Most installations show none: the text is built only for one that will be shown.
  if (!passesGate()) return;
  platform::Notifications::present(
      withSuffix(body, runnerContext ? std::string_view(runnerContext->recipeName()) : "Recipe Unknown"));
}

void NotificationSender::send(std::nullptr_t, std::string_view body) { send(std::shared_ptr<IRunnerContext>(), body); }

}  // namespace kelto
