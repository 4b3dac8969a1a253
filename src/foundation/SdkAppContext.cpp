#include "foundation/SdkAppContext.h"

#include <memory>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/Random.h"
#include "platform/Sync.h"
#include "platform/UserDefaults.h"

namespace kelto {
namespace {

// A plain key, without the "brisko" prefix of the class-owned keys.
constexpr const char* baseUserIdKey = "keltoSdkUserId";

platform::AtomicCounter32& sessionEventId() {
  static auto* counter = new platform::AtomicCounter32;
  return *counter;
}

using ClockFunction = std::function<Date()>;

struct ClockSlot {
  platform::Mutex m;
  std::shared_ptr<const ClockFunction> function GUARDED_BY(m);
};

ClockSlot& clockSlot() {
  static auto* slot = new ClockSlot;
  return *slot;
}

bool readSwitch(const char* key) {
  const JsonValue value = platform::Platform::instance().infoValue(key);
  if (value.isBool()) return value.asBool();
  if (value.isNumber()) return value.asDouble() != 0.0;
  return false;
}

}  // namespace

const std::string& SdkAppContext::appId() {
  static const auto* id = [] {
    const auto& bundle = platform::Platform::instance().config().bundleIdentifier;
    return new std::string(bundle && !bundle->empty() ? *bundle : "N/a");
  }();
  return *id;
}

const std::string& SdkAppContext::userId() {
  // Created at most once per installation: two processes starting together agree on one id.
  static const auto* id =
      new std::string(platform::UserDefaults::standard().stringOrCreate(baseUserIdKey, [] { return platform::uuidString(); }));
  return *id;
}

const std::string& SdkAppContext::sessionId() {
  static const auto* id = new std::string(platform::uuidString());
  return *id;
}

std::int32_t SdkAppContext::getNextSessionEventId() { return sessionEventId().increment(); }

Date SdkAppContext::getCurrentDate() {
  std::shared_ptr<const ClockFunction> function;
  {
    ClockSlot& slot = clockSlot();
    platform::MutexLock lock(&slot.m);
    function = slot.function;
  }
  return function ? (*function)() : platform::now();
}

void SdkAppContext::setGetCurrentDate(std::function<Date()> clock) {
  auto function = clock ? std::make_shared<const ClockFunction>(std::move(clock)) : nullptr;
  ClockSlot& slot = clockSlot();
  platform::MutexLock lock(&slot.m);
  slot.function = std::move(function);
}

bool SdkAppContext::isKeltoApp() { return readSwitch("isKeltoApp"); }

bool SdkAppContext::sendDebugNotifications() { return readSwitch("brisko:sendDebugNotifications"); }

}  // namespace kelto
