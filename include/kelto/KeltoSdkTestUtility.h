#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelto/ConfidenceLevel.h"
#include "kelto/KeltoSdkError.h"
#include "kelto/Place.h"

namespace kelto {

// Why a firing by hand was refused. The raw value is the message the refusal stores.
enum class KeltoSdkTestUtilityErrorType {
  RecipeNotFound,
  NoPlacesGiven,
};

// "Recipe was not found" or "At least one place must be given".
std::string rawValue(KeltoSdkTestUtilityErrorType type);
// Exactly one of the two messages; nothing for any other text.
std::optional<KeltoSdkTestUtilityErrorType> keltoSdkTestUtilityErrorTypeFromRawValue(std::string_view text);

// Fires a registered recipe's delegate by hand, with places and a confidence level of the
// caller's choosing, without moving the device.
//
// The delegate is called at once, on the caller's thread, before fireTrigger returns. A firing by
// hand bypasses the time window, the cooldown and the trigger's conditions, starts no cooldown,
// records no event and does not check that the places match the trigger. Its timestamps are the
// system clock's. Safe from any thread.
class KeltoSdkTestUtility {
 public:
  KeltoSdkTestUtility() = default;

  // True once the delegate has returned. False, storing the refusal in errorPtr when one is
  // given, for a name that is not registered (looked up first) or an empty list of places; false
  // with an error line, storing nothing, when the recipe holds no delegate (its trigger yielded no
  // runner, or it is stopped).
  static bool fireTrigger(const std::string& fromRecipe, ConfidenceLevel confidenceLevel,
                          const std::vector<std::shared_ptr<Place>>& places, KeltoSdkErrorPointer* errorPtr = nullptr);
};

}  // namespace kelto
