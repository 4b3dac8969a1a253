#pragma once

#include <string>

#include "state/IStateManager.h"

namespace kelto {

// The per-recipe store over the standard user defaults. Keys are
// "brisko:" + recipe + ":" + component + ":" + key, and that key + ":date" for the time of the
// save; the parts are used as they stand (nothing escaped or trimmed). Because the keys carry the
// recipe's name, a store of the same name (in this process or a later one) sees the same values.
class RecipeStateManager final : public IStateManager {
 public:
  explicit RecipeStateManager(std::string recipeName);

  void saveDateValue(const std::string& component, const std::string& key, Date date) override;
  void saveBoolValue(const std::string& component, const std::string& key, bool value) override;
  void saveIntValue(const std::string& component, const std::string& key, std::int64_t value) override;
  StateResponse getValue(const std::string& component, const std::string& key) const override;
  void saveArrayValue(const std::string& component, const std::string& key,
                      const std::vector<platform::ArchivedObject>& array) override;
  using IStateManager::saveArrayValue;
  StateArrayResponse getArrayValue(const std::string& component, const std::string& key) const override;
  void removeValue(const std::string& component, const std::string& key) override;

  const std::string& recipeName() const { return recipeName_; }

  // The two keys of a pair.
  std::string createKey(const std::string& component, const std::string& key) const;
  std::string createTimeSavedKey(const std::string& component, const std::string& key) const;

  static constexpr const char* appWidePrefix = "brisko";

 private:
  void saveTime(const std::string& component, const std::string& key);
  std::optional<Date> timeSaved(const std::string& component, const std::string& key) const;

  const std::string recipeName_;
  platform::UserDefaults& defaults_;
};

}  // namespace kelto
