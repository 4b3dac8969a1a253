#include "kelto/KeltoSdkTestUtility.h"

#include <string>
#include <utility>

#include "engine/RecipeRunner.h"
#include "engine/TriggerFiredInternalArgs.h"
#include "engine/TriggerRunnerFireArgs.h"
#include "foundation/Tracer.h"
#include "kelto/RecipeFiredDelegate.h"
#include "platform/Clock.h"
#include "runtime/KeltoSdkAccess.h"
#include "runtime/KeltoSdkInternal.h"
#include "runtime/ProcessGraph.h"

namespace kelto {

namespace {

constexpr const char* kRecipeNotFound = "Recipe was not found";
constexpr const char* kNoPlacesGiven = "At least one place must be given";

// The result is false in every case, so a caller can report and leave in one statement; a null
// errorPtr only loses the message.
bool refuse(KeltoSdkErrorPointer* errorPtr, KeltoSdkTestUtilityErrorType type) {
  if (errorPtr) errorPtr->setError(std::make_shared<KeltoSdkError>(rawValue(type)));
  return false;
}

}  // namespace

std::string rawValue(KeltoSdkTestUtilityErrorType type) {
  switch (type) {
    case KeltoSdkTestUtilityErrorType::RecipeNotFound: return kRecipeNotFound;
    case KeltoSdkTestUtilityErrorType::NoPlacesGiven: return kNoPlacesGiven;
  }
  return "";
}

// Exact, case-sensitive inverse of rawValue; other text gives nullopt.
std::optional<KeltoSdkTestUtilityErrorType> keltoSdkTestUtilityErrorTypeFromRawValue(std::string_view text) {
  if (text == kRecipeNotFound) return KeltoSdkTestUtilityErrorType::RecipeNotFound;
  if (text == kNoPlacesGiven) return KeltoSdkTestUtilityErrorType::NoPlacesGiven;
  return std::nullopt;
}

bool KeltoSdkTestUtility::fireTrigger(const std::string& fromRecipe, ConfidenceLevel confidenceLevel,
                                      const std::vector<std::shared_ptr<Place>>& places,
                                      KeltoSdkErrorPointer* errorPtr) {
  ProcessGraph::attach();
  return KeltoSdkAccess::fireTrigger([](const std::string& name) { return KeltoSdkInternal::findRecipeRunner(name); },
                                     fromRecipe, confidenceLevel, places, errorPtr);
}

bool KeltoSdkAccess::fireTrigger(const RecipeRunnerLookup& findRecipeRunner, const std::string& fromRecipe,
                                 ConfidenceLevel confidenceLevel, const std::vector<std::shared_ptr<Place>>& places,
                                 KeltoSdkErrorPointer* errorPtr) {
  // Calling an empty std::function would throw, so a missing lookup counts as an unknown recipe.
  const std::shared_ptr<RecipeRunner> runner = findRecipeRunner ? findRecipeRunner(fromRecipe) : nullptr;
  if (!runner) return refuse(errorPtr, KeltoSdkTestUtilityErrorType::RecipeNotFound);

  // A null entry is no place: dropped, with a line saying how many.
  std::vector<std::shared_ptr<Place>> given;
  for (const auto& place : places) {
    if (place) given.push_back(place);
  }
  if (given.size() != places.size()) {
    Tracer::logError("KeltoSdkTestUtility", "fireTrigger",
                     "dropped " + std::to_string(places.size() - given.size()) + " missing place(s)");
  }
  // Tested after the filtering: two null entries log "dropped 2 missing place(s)" and are then
  // refused like an empty list.
  if (given.empty()) return refuse(errorPtr, KeltoSdkTestUtilityErrorType::NoPlacesGiven);

  // The system clock on purpose: a firing by hand happens now, whatever the library's clock says.
  auto fired = std::make_shared<TriggerFiredInternalArgs>(platform::now(), std::move(given), confidenceLevel);
  const auto args = std::make_shared<TriggerRunnerFireArgs>(
      platform::now(), std::vector<std::shared_ptr<TriggerFiredInternalArgs>>{fired}, confidenceLevel, true);

  const std::shared_ptr<RecipeFiredDelegate> delegate = runner->getDelegate();
  // errorPtr stays untouched on this path, so false can come without an error.
  if (!delegate) {
    Tracer::logError("KeltoSdkTestUtility", "fireTrigger", "delegate was not on runner, should be impossible.");
    return false;
  }
  // Runs synchronously: true is returned only after recipeFired has returned.
  delegate->recipeFired(args->createRecipeFiredEventForRecipe(runner->recipe()));
  return true;
}

}  // namespace kelto
