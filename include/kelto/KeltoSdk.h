#pragma once

#include <memory>
#include <string>

#include "kelto/Export.h"
#include "kelto/KeltoSdkError.h"
#include "kelto/Recipe.h"
#include "kelto/RecipeFiredDelegate.h"

namespace kelto {

// The library's front door. Every operation is static and may be called from any thread; the
// work runs on the library's serial queue. There is no start call: the first use builds what it
// needs. Nothing here throws.
class KELTO_API KeltoSdk {
 public:
  KeltoSdk() = default;

  // Registers the recipe under its name (replacing, and stopping, a recipe registered under the
  // same name) and starts it. Waits for the library's queue. False when the recipe's trigger
  // yields no runner (the recipe stays registered), or for a null recipe or delegate (an error
  // line). The error pointer holds the reason when the recipe's name is refused, and when the
  // library's use has ended (until the platform is configured again).
  static bool registerWithRecipe(const std::shared_ptr<Recipe>& recipe,
                                 const std::shared_ptr<RecipeFiredDelegate>& delegate,
                                 KeltoSdkErrorPointer* errorPtr = nullptr);
  // Stops and forgets the recipe of that name, erasing what it persisted. True also for a name
  // that is not registered. Waits for the library's queue.
  static bool unregister(const std::string& name);
  // The registered recipe object of that name (names compare exactly), or null. Waits for the
  // library's queue, so it sees every registration made before it.
  static std::shared_ptr<Recipe> findRecipe(const std::string& name);
  // Stops and forgets every recipe; returns at once.
  static void unregisterAllTriggers();
};

}  // namespace kelto
