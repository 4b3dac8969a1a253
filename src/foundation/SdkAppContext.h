#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kelto/Date.h"

namespace kelto {

// Who and when the library runs for. Static members only.
class SdkAppContext {
 public:
  SdkAppContext() = delete;

  // The host's bundle identifier, "N/a" when it has none. Fixed at the first read.
  static const std::string& appId();

  // The installation's user id: created once per installation (shared by every process of it)
  // and kept in the user defaults under "keltoSdkUserId". Fixed at the first read.
  static const std::string& userId();

  // A new upper-case UUID text in every process. Fixed at the first read.
  static const std::string& sessionId();

  // 1 at the first call of a process, then one more at every call, whatever thread calls.
  static std::int32_t getNextSessionEventId();

  // The library's clock: calls the function installed now (by default the platform clock, which
  // is virtual under the simulation harness). Safe to call while another thread replaces it.
  static Date getCurrentDate();
  // Replaces the clock for every later reader; an empty function restores the platform clock.
  static void setGetCurrentDate(std::function<Date()> clock);

  // The host's information keys "isKeltoApp" and "brisko:sendDebugNotifications", read afresh
  // at every call: a Boolean counts by its value, a number when non-zero, anything else is false.
  static bool isKeltoApp();
  static bool sendDebugNotifications();

  static constexpr int sdkVersion = 9;
};

}  // namespace kelto
