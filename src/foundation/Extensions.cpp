#include "foundation/Extensions.h"

#include "foundation/Tracer.h"
#include "platform/Clock.h"

namespace kelto {

Date DateExtensions::toLocalTime(Date date) { return date + static_cast<double>(platform::secondsFromGMT(date)); }

Date DateExtensions::toGlobalTime(Date date) { return date - static_cast<double>(platform::secondsFromGMT(date)); }

}  // namespace kelto

namespace kelto {

platform::ArchivedObject UserDefaultsExtensions::getObject(const std::string& forKey,
                                                           platform::UserDefaults& defaults) {
  auto bytes = storedData(forKey, "getObject", defaults);
  if (!bytes) return {};
  platform::ArchivedObject object = platform::Archiver::unarchive(*bytes);
  if (!object) reportUndecodable(forKey, "getObject");
  return object;
}

void UserDefaultsExtensions::setAndEncodeArray(const std::vector<platform::ArchivedObject>& list,
                                               const std::string& forKey, platform::UserDefaults& defaults) {
  defaults.setData(forKey, platform::Archiver::archiveList(list));
}

std::vector<platform::ArchivedObject> UserDefaultsExtensions::getArray(const std::string& forKey,
                                                                       platform::UserDefaults& defaults) {
  auto bytes = storedData(forKey, "getArray", defaults);
  if (!bytes) return {};
  auto list = platform::Archiver::unarchiveList(*bytes);
  if (!list) {
    reportUndecodable(forKey, "getArray");
    return {};
  }
  // The move hands over the decoded vector; returning *list alone would copy it.
  return std::move(*list);
}

std::optional<platform::Bytes> UserDefaultsExtensions::storedData(const std::string& key, const char* operation,
                                                                  platform::UserDefaults& defaults) {
  std::optional<platform::DefaultsValue> stored = defaults.object(key);
  if (!stored) return std::nullopt;
  // A key may hold another kind of value, which is reported before dataValue is reached.
  if (!stored->isData()) {
    reportUndecodable(key, operation);
    return std::nullopt;
  }
  return stored->dataValue();
}

void UserDefaultsExtensions::reportUndecodable(const std::string& key, const char* operation) {
  // A plain line: the event recorder's own set-up restores its alarms through these operations.
  traceError(std::string("NSUserDefaults.") + operation + " : dropped a stored value that does not decode, key: '" +
             key + "'");
}

void UserDefaultsExtensions::reportNullFactory(const std::string& key) {
  // A plain line: the event recorder's own set-up restores its alarms through this operation.
  traceError("NSUserDefaults.getOrCreateObject : the value factory answered no object for key: '" + key + "'");
}

void UserDefaultsExtensions::reportNullValue(const std::string& key) {
  traceError("NSUserDefaults.setAndEncodeObject : no object to store for key: '" + key + "'");
}

}  // namespace kelto
