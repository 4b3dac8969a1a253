#include "foundation/SdkAppContext.h"

#include <memory>
#include <mutex>

#include "foundation/Tracer.h"
#include "platform/Clock.h"
#include "platform/PerPlatform.h"
#include "platform/Platform.h"
#include "platform/Random.h"
#include "platform/Sync.h"
#include "platform/UserDefaults.h"
#include "platform/Utf8.h"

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

// Far above a UUID's 36 characters, so ids kept from older installations still fit, and far
// below what would make a record line too long to write.
constexpr std::size_t kMaxUserIdBytes = 128;

// Every record and every request carries the id: one that is empty, huge, not UTF-8 or holds
// control characters makes them unwritable or unreadable.
bool isUsableUserId(const std::string& id) {
  if (id.empty() || id.size() > kMaxUserIdBytes || !platform::isValidUtf8(id)) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F, the second block of control characters.
    if (c == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) <= 0x9F) return false;
  }
  return true;
}

std::string loadUserId() {
  platform::UserDefaults& store = platform::UserDefaults::standard();
  const auto newId = [] { return platform::uuidString(); };
  std::string id = store.stringOrCreate(baseUserIdKey, newId);
  if (isUsableUserId(id)) return id;
  // The batch holds the store's write lock from its first read: two processes replacing the same
  // damaged id agree on the one the first of them stores.
  platform::UserDefaults::Batch replacing(store);
  const std::optional<std::string> current = store.string(baseUserIdKey);
  if (current && isUsableUserId(*current)) return *current;
  // A plain line: every event record carries the id, so an event from here would come back here.
  traceError("SdkAppContext.userId : replaced a stored user id that is not in the library's form");
  id = newId();
  store.setString(baseUserIdKey, id);
  return id;
}

// A switch as this thread last read it, and the platform and dictionary version it was read from.
struct SwitchCache {
  const platform::Platform* platform = nullptr;
  std::uint64_t version = 0;
  bool value = false;
};

// Switches are read for every diagnostic line; the dictionary itself is read again only after a
// change. Platforms are never freed, so an address names one platform.
bool readSwitch(std::string_view key, SwitchCache& cache) {
  const platform::Platform& current = platform::Platform::instance();
  const std::uint64_t version = current.infoVersion();
  if (cache.platform != &current || cache.version != version) {
    cache.value = current.infoSwitch(key);
    cache.platform = &current;
    cache.version = version;
  }
  return cache.value;
}

}  // namespace

const std::string& SdkAppContext::appId() {
  static auto* id = new platform::PerPlatform<const std::string>([] {
    const auto& bundle = platform::Platform::instance().config().bundleIdentifier;
    return new std::string(bundle && !bundle->empty() ? *bundle : "N/a");
  });
  return id->get();
}

const std::string& SdkAppContext::userId() {
  // Created at most once per installation: two processes starting together agree on one id.
  static auto* id = new platform::PerPlatform<const std::string>([] { return new std::string(loadUserId()); });
  return id->get();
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

bool SdkAppContext::isKeltoApp() {
  thread_local SwitchCache cache;
  return readSwitch("isKeltoApp", cache);
}

bool SdkAppContext::sendDebugNotifications() {
  thread_local SwitchCache cache;
  return readSwitch("brisko:sendDebugNotifications", cache);
}

}  // namespace kelto
