#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelto/ConfidenceLevel.h"
#include "kelto/KeltoSdkError.h"
#include "kelto/Place.h"

namespace kelto {

class IEasyScheduler;
class RecipeRunner;
class SdkComponents;

// What the facade and the test utility offer the library and its tests but no host: the
// process-wide components and scheduler, and a firing by hand over a lookup of one's own.
struct KeltoSdkAccess {
  // Finds the runner of a registered recipe by its name (null when none).
  using RecipeRunnerLookup = std::function<std::shared_ptr<RecipeRunner>(const std::string&)>;

  KeltoSdkAccess() = delete;

  // The process-wide sensing components and alarm scheduler (built at the first use).
  static const std::shared_ptr<SdkComponents>& components();
  static std::shared_ptr<IEasyScheduler> scheduler();

  // KeltoSdkTestUtility::fireTrigger with the caller's own lookup in place of the registry.
  static bool fireTrigger(const RecipeRunnerLookup& findRecipeRunner, const std::string& fromRecipe,
                          ConfidenceLevel confidenceLevel, const std::vector<std::shared_ptr<Place>>& places,
                          KeltoSdkErrorPointer* errorPtr = nullptr);
};

}  // namespace kelto
