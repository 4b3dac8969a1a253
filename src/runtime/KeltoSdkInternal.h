#pragma once

#include <memory>
#include <string>

#include "kelto/Recipe.h"
#include "kelto/RecipeFiredDelegate.h"

namespace kelto {

class IRunnerContext;
class RecipeRunner;

// The registry of running recipes (RecipeRegistry, owned by the current platform's process
// graph): one RecipeRunner per recipe name. A lookup or a clear before the graph is built finds
// nothing and builds nothing. Called by the facade on the library's queue (and, for
// findRecipeRunner, by the test utility on any thread).
class KeltoSdkInternal {
 public:
  KeltoSdkInternal() = delete;

  // Builds the runner, records RecipeRegistered, stores it under the recipe's name and starts it.
  // A runner already under that name is stopped first, keeping what the recipe persisted for the
  // new one.
  static bool registerWithRecipe(const std::shared_ptr<Recipe>& recipe,
                                 const std::shared_ptr<RecipeFiredDelegate>& delegate,
                                 const std::shared_ptr<IRunnerContext>& runnerContext);
  // Removes and stops the runner of that name (true also for an unknown name). When the registry
  // is left empty, each sensing component still running is an error line, then all stop.
  static bool unregister(const std::string& name, const std::shared_ptr<IRunnerContext>& runnerContext);
  // Stops and removes every runner; records nothing.
  static void clear();
  static std::shared_ptr<Recipe> findRecipe(const std::string& name);
  static std::shared_ptr<RecipeRunner> findRecipeRunner(const std::string& name);
  static std::size_t count();
};

}  // namespace kelto
