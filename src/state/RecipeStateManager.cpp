/*
 * Keeps a recipe's values in the standard user defaults, each beside a second entry with the time
 * of its save. The save methods and removeValue change both entries inside one Batch, while the
 * getters look the two up one after the other. No value is cached here, so each read goes to the
 * defaults.
 */
#include "state/RecipeStateManager.h"

#include <utility>

#include "foundation/Extensions.h"
#include "foundation/SdkAppContext.h"

namespace kelto {

RecipeStateManager::RecipeStateManager(std::string recipeName)
    : recipeName_(std::move(recipeName)), defaults_(platform::UserDefaults::standard()) {}

std::string RecipeStateManager::createKey(const std::string& component, const std::string& key) const {
  return std::string(appWidePrefix) + ":" + recipeName_ + ":" + component + ":" + key;
}

std::string RecipeStateManager::createTimeSavedKey(const std::string& component, const std::string& key) const {
  // For recipe "lunch", component "Visits" and key "last" this gives
  // "brisko:lunch:Visits:last:date".
  return createKey(component, key) + ":date";
}

// Opens no Batch of its own; the calling save method holds one, so the time belongs to the same
// group of writes as the value.
void RecipeStateManager::saveTime(const std::string& component, const std::string& key) {
  defaults_.setDate(createTimeSavedKey(component, key), SdkAppContext::getCurrentDate());
}

std::optional<Date> RecipeStateManager::timeSaved(const std::string& component, const std::string& key) const {
  const auto stored = defaults_.object(createTimeSavedKey(component, key));
  // A missing entry and one of another kind both read as no time, without affecting the value.
  if (!stored || !stored->isDate()) return std::nullopt;
  return stored->dateValue();
}

void RecipeStateManager::saveDateValue(const std::string& component, const std::string& key, Date date) {
  // Must be a named object: it lasts to the end of the method and so covers both writes, where an
  // unnamed temporary would end on this line.
  platform::UserDefaults::Batch both(defaults_);
  defaults_.setDate(createKey(component, key), date);
  saveTime(component, key);
}

void RecipeStateManager::saveBoolValue(const std::string& component, const std::string& key, bool value) {
  platform::UserDefaults::Batch both(defaults_);
  defaults_.setBool(createKey(component, key), value);
  saveTime(component, key);
}

void RecipeStateManager::saveIntValue(const std::string& component, const std::string& key, std::int64_t value) {
  platform::UserDefaults::Batch both(defaults_);
  defaults_.setInteger(createKey(component, key), value);
  saveTime(component, key);
}

StateResponse RecipeStateManager::getValue(const std::string& component, const std::string& key) const {
  return StateResponse(defaults_.object(createKey(component, key)), timeSaved(component, key));
}

void RecipeStateManager::saveArrayValue(const std::string& component, const std::string& key,
                                        const std::vector<platform::ArchivedObject>& array) {
  platform::UserDefaults::Batch both(defaults_);
  // The list is stored in encoded form, so read it back with getArrayValue, which decodes it;
  // getValue would return the stored object as it stands.
  UserDefaultsExtensions::setAndEncodeArray(array, createKey(component, key), defaults_);
  saveTime(component, key);
}

StateArrayResponse RecipeStateManager::getArrayValue(const std::string& component, const std::string& key) const {
  return StateArrayResponse(UserDefaultsExtensions::getArray(createKey(component, key), defaults_),
                            timeSaved(component, key));
}

void RecipeStateManager::removeValue(const std::string& component, const std::string& key) {
  // Both entries go together, so no save time is left behind for a value that is gone.
  platform::UserDefaults::Batch both(defaults_);
  defaults_.remove(createKey(component, key));
  defaults_.remove(createTimeSavedKey(component, key));
}

}  // namespace kelto
