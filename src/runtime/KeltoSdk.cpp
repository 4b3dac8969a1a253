#include "kelto/KeltoSdk.h"

#include <string>
#include <utility>

#include "foundation/LibraryQueue.h"
#include "foundation/NotificationSender.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/Tracer.h"
#include "platform/ErrorReporting.h"
#include "platform/Platform.h"
#include "platform/Utf8.h"
#include "runtime/KeltoSdkAccess.h"
#include "runtime/KeltoSdkInternal.h"
#include "runtime/ProcessGraph.h"
#include "runtime/RegistrationWarnings.h"
#include "runtime/SdkComponents.h"
#include "runtime/SdkRunnerContext.h"

namespace kelto {

namespace {

// The synchronous entries wait for the library's queue. Reached from that very queue (a host
// delegate run there, say) waiting would never end, so the body runs inline, said in one line.
template <class T, class F>
T onLibraryQueue(const char* operation, F&& body) {
  ProcessGraph::attach();
  if (LibraryQueue::isCurrent()) {
    traceError(std::string("KeltoSdk.") + operation + " : called on the library's queue; running inline");
    return body();
  }
  return DefaultOperationDispatcher::dispatch<T>(std::forward<F>(body));
}

}  // namespace

bool KeltoSdk::registerWithRecipe(const std::shared_ptr<Recipe>& recipe,
                                  const std::shared_ptr<RecipeFiredDelegate>& delegate,
                                  KeltoSdkErrorPointer* errorPtr) {
  if (!recipe || !delegate) {
    traceError(std::string("KeltoSdk.registerWithRecipe : ") + (recipe ? "no delegate" : "no recipe") +
               "; nothing registered");
    return false;
  }
  // Every record of the recipe carries its name, and a record must be valid UTF-8: such a recipe
  // would run with each of its records dropped.
  if (!platform::isValidUtf8(recipe->name())) {
    traceError("KeltoSdk.registerWithRecipe : the recipe name is not valid UTF-8; nothing registered");
    reportError(errorPtr, "The recipe name must be valid UTF-8");
    return false;
  }
  return onLibraryQueue<bool>("registerWithRecipe", [&recipe, &delegate, errorPtr] {
    // Asked on the library's queue, in step with the end, which waits for the queue: a
    // registration that runs before it is stopped by it, one that runs after it is refused.
    if (platform::Platform::hasEnded()) {
      traceError("KeltoSdk.registerWithRecipe : the library's use has ended; nothing registered");
      reportError(errorPtr, "The library's use has ended (endPlatformUse); configure the platform again to register");
      return false;
    }
    NotificationSender::send(recipe->name(), "Registered.");
    warnIfTheRecipeCannotFire(*recipe);
    auto context = std::make_shared<SdkRunnerContext>(recipe->name(), ProcessGraph::shared());
    return KeltoSdkInternal::registerWithRecipe(recipe, delegate, context);
  });
}

bool KeltoSdk::unregister(const std::string& name) {
  return onLibraryQueue<bool>("unregister", [&name] {
    auto context = std::make_shared<SdkRunnerContext>(name, ProcessGraph::shared());
    return KeltoSdkInternal::unregister(name, context);
  });
}

std::shared_ptr<Recipe> KeltoSdk::findRecipe(const std::string& name) {
  return onLibraryQueue<std::shared_ptr<Recipe>>("findRecipe", [&name] { return KeltoSdkInternal::findRecipe(name); });
}

void KeltoSdk::unregisterAllTriggers() {
  ProcessGraph::attach();
  DefaultOperationDispatcher::dispatch([] { KeltoSdkInternal::clear(); });
}

}  // namespace kelto
