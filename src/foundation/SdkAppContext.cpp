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

// The collection service knows the user by the stored id, so it is kept whatever its form: the
// records escape what JSON must and the queries percent-encode it. Only an id that no record could
// carry is replaced: an empty one, one that is not UTF-8, and one far longer than any id (every
// record line would carry it).
constexpr std::size_t kMaxUserIdBytes = 64 * 1024;

bool isUsableUserId(const std::string& id) {
  return !id.empty() && id.size() <= kMaxUserIdBytes && platform::isValidUtf8(id);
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
