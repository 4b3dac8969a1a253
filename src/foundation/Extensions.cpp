#include "foundation/Extensions.h"

#include "foundation/Tracer.h"
#include "platform/Clock.h"

namespace kelto {

Date DateExtensions::toLocalTime(Date date) {
  return date + static_cast<double>(platform::secondsFromGMT(date));
}

Date DateExtensions::toGlobalTime(Date date) {
  return date - static_cast<double>(platform::secondsFromGMT(date));
}

}  // namespace kelto

namespace kelto {

platform::ArchivedObject UserDefaultsExtensions::getObject(const std::string& forKey, platform::UserDefaults& defaults) {
  auto bytes = defaults.data(forKey);
  if (!bytes) return {};
  return platform::Archiver::unarchive(*bytes);
}

void UserDefaultsExtensions::setAndEncodeArray(const std::vector<platform::ArchivedObject>& list,
                                               const std::string& forKey, platform::UserDefaults& defaults) {
  defaults.setData(forKey, platform::Archiver::archiveList(list));
}

std::vector<platform::ArchivedObject> UserDefaultsExtensions::getArray(const std::string& forKey,
                                                                       platform::UserDefaults& defaults) {
  auto bytes = defaults.data(forKey);
  if (!bytes) return {};
  auto list = platform::Archiver::unarchiveList(*bytes);
  return list ? std::move(*list) : std::vector<platform::ArchivedObject>{};
}

void UserDefaultsExtensions::reportNullFactory(const std::string& key) {
  // A plain line: the event recorder's own set-up restores its alarms through this operation.
  traceError("NSUserDefaults.getOrCreateObject : the value factory answered no object for key: '" + key + "'");
}

void UserDefaultsExtensions::reportNullValue(const std::string& key) {
  traceError("NSUserDefaults.setAndEncodeObject : no object to store for key: '" + key + "'");
}

}  // namespace kelto
