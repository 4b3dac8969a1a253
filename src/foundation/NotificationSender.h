#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

class IRunnerContext;

// Local debug notifications for testers. Shown when the host switched them on
// ("brisko:sendDebugNotifications"), or in the maker's own application to a user whose id
// contains one of the developer ids. Built and presented on the caller's thread.
struct NotificationSender {
  NotificationSender() = delete;

  // The developer ids of the platform configuration (a case-sensitive substring of the user id
  // matches; an empty entry matches nothing).
  static std::vector<std::string> developerUserIds();

  static void send(std::string_view body);
  // body + " (" + title + ")"
  static void send(std::string_view title, std::string_view body);
  // body + " (" + the context's recipe name, or "Recipe Unknown" without a context, + ")"
  static void send(const std::shared_ptr<IRunnerContext>& runnerContext, std::string_view body);
  static void send(std::nullptr_t, std::string_view body);
};

}  // namespace kelto
