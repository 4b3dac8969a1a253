#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelto/Date.h"
#include "platform/KeyedArchive.h"
#include "platform/UserDefaults.h"

namespace kelto {

// What getValue read: the value key's object of whatever kind (a date, a number, data), or
// nothing, and the time of its save when the time-saved key holds a date.
class StateResponse {
 public:
  StateResponse(std::optional<platform::DefaultsValue> value, std::optional<Date> timeSaved)
      : value_(std::move(value)), timeSaved_(timeSaved) {}

  const std::optional<platform::DefaultsValue>& value() const { return value_; }
  const std::optional<Date>& timeSaved() const { return timeSaved_; }

 private:
  const std::optional<platform::DefaultsValue> value_;
  const std::optional<Date> timeSaved_;
};

// What getArrayValue read: the decoded list (empty when there is none) and the time of its save.
class StateArrayResponse {
 public:
  StateArrayResponse(std::vector<platform::ArchivedObject> values, std::optional<Date> timeSaved)
      : values_(std::move(values)), timeSaved_(timeSaved) {}

  const std::vector<platform::ArchivedObject>& values() const { return values_; }
  const std::optional<Date>& timeSaved() const { return timeSaved_; }

  // The members that are Ts, in order.
  template <class T>
  std::vector<std::shared_ptr<T>> valuesAs() const {
    return platform::archivedMembersOf<T>(values_);
  }

 private:
  const std::vector<platform::ArchivedObject> values_;
  const std::optional<Date> timeSaved_;
};

// A recipe's persistent values, kept per (component, key) pair; callers pass their own class name
// as the component. Every save also writes the time of the save, from the library's clock.
// Nothing fails, reports or logs: a pair never saved reads as no value and no time.
class IStateManager {
 public:
  virtual ~IStateManager() = default;

  virtual void saveDateValue(const std::string& component, const std::string& key, Date date) = 0;
  virtual StateResponse getValue(const std::string& component, const std::string& key) const = 0;
  virtual void saveArrayValue(const std::string& component, const std::string& key,
                              const std::vector<platform::ArchivedObject>& array) = 0;
  virtual StateArrayResponse getArrayValue(const std::string& component, const std::string& key) const = 0;
  virtual void removeValue(const std::string& component, const std::string& key) = 0;
  virtual void saveBoolValue(const std::string& component, const std::string& key, bool value) = 0;
  virtual void saveIntValue(const std::string& component, const std::string& key, std::int64_t value) = 0;

  // A list of archivable objects of one class (null members are skipped).
  template <class T>
  void saveArrayValue(const std::string& component, const std::string& key,
                      const std::vector<std::shared_ptr<T>>& array) {
    std::vector<platform::ArchivedObject> objects;
    objects.reserve(array.size());
    for (const auto& o : array) {
      if (o) objects.push_back(platform::ArchivedObject::of(o));
    }
    saveArrayValue(component, key, objects);
  }
};

}  // namespace kelto
