#include "runtime/KeltoSdkInternal.h"

#include <map>
#include <utility>
#include <vector>

#include "foundation/LibraryQueue.h"
#include "engine/RecipeRunner.h"
#include "events/SdkEventRecorder.h"
#include "foundation/IRunnerContext.h"
#include "foundation/Locker.h"
#include "foundation/Tracer.h"
#include "foundation/ILocationManager.h"
#include "runtime/ProcessGraph.h"
#include "runtime/RecipeRegistry.h"
#include "sensing/ISignificantLocationManager.h"
#include "sensing/IVisitDetector.h"

namespace kelto {

namespace {

using Registry = RecipeRegistry;

// The current platform's graph's, built with the graph. Never destroyed: the library's queue may
// still reach it while the process exits.
Registry& registry() { return ProcessGraph::shared().registry(); }

// Without building the graph: before it, nothing is registered.
Registry* registryIfBuilt() {
  ProcessGraph* graph = ProcessGraph::ifBuiltForThisPlatform();
  return graph ? &graph->registry() : nullptr;
}

}  // namespace

bool KeltoSdkInternal::registerWithRecipe(const std::shared_ptr<Recipe>& recipe,
                                          const std::shared_ptr<RecipeFiredDelegate>& delegate,
                                          const std::shared_ptr<IRunnerContext>& runnerContext) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (!recipe) {
    traceError("KeltoApiInternal.register : no recipe; nothing registered");
    return false;
  }
  Registry& reg = registry();
  auto runner = std::make_shared<RecipeRunner>(recipe, reg.eventRecorder);
  reg.eventRecorder.write(EventType::RecipeRegistered, recipe->details());
  std::shared_ptr<RecipeRunner> replaced = reg.locker.sync([&]() EXCLUSIVE_LOCKS_REQUIRED(reg.locker) {
    std::shared_ptr<RecipeRunner> previous;
    auto it = reg.recipes.find(recipe->name());
    if (it != reg.recipes.end()) previous = std::move(it->second);
    reg.recipes[recipe->name()] = runner;
    return previous;
  });
  // The replaced runner must not go on firing beside the new one, nor take with it the fire time
  // and departure places that the new one restores when it starts.
  if (replaced && replaced != runner) replaced->stopKeepingPersistedState();
  return runner->start(delegate, runnerContext);
}

bool KeltoSdkInternal::unregister(const std::string& name, const std::shared_ptr<IRunnerContext>& runnerContext) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  Tracer::log("KeltoApi", "unregister");
  Registry& reg = registry();
  std::shared_ptr<RecipeRunner> runner = reg.locker.sync([&]() EXCLUSIVE_LOCKS_REQUIRED(reg.locker) {
    std::shared_ptr<RecipeRunner> taken;
    auto it = reg.recipes.find(name);
    if (it != reg.recipes.end()) {
      taken = std::move(it->second);
      reg.recipes.erase(it);
    }
    return taken;
  });
  // Recorded after the lock: the recorder may hold a writer back while its queue is full, and a
  // host thread looking a recipe up must not wait for that.
  JsonValue details = JsonValue::object();
  details.set("recipeName", JsonValue(name));
  reg.eventRecorder.write(EventType::RecipeUnregistered, std::move(details));
  if (runner) runner->stop();
  const bool empty = reg.locker.sync([&]() EXCLUSIVE_LOCKS_REQUIRED(reg.locker) { return reg.recipes.empty(); });
  if (empty && runnerContext) {
    if (auto locationManager = runnerContext->locationManager(); locationManager && locationManager->isRunning()) {
      Tracer::logError("KeltoApiInternal", "locationStillRunning");
    }
    if (auto significant = runnerContext->significantLocationManager(); significant && significant->isRunning()) {
      Tracer::logError("KeltoApiInternal", "significantStillRunning");
    }
    if (auto visitDetector = runnerContext->visitDetector(); visitDetector && visitDetector->isRunning()) {
      Tracer::logError("KeltoApiInternal", "visitDetector");
    }
    runnerContext->stopAll();
  }
  return true;
}

void KeltoSdkInternal::clear() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  Tracer::log("KeltoApi", "clear");
  Registry* registered = registryIfBuilt();
  if (!registered) return;
  Registry& reg = *registered;
  // Taken out under the lock and stopped after it: a stop calls into the sensing components.
  std::map<std::string, std::shared_ptr<RecipeRunner>> taken =
      reg.locker.sync([&]() EXCLUSIVE_LOCKS_REQUIRED(reg.locker) {
        std::map<std::string, std::shared_ptr<RecipeRunner>> all;
        all.swap(reg.recipes);
        return all;
      });
  for (auto& entry : taken) {
    if (entry.second) entry.second->stop();
  }
}

std::shared_ptr<Recipe> KeltoSdkInternal::findRecipe(const std::string& name) {
  auto runner = findRecipeRunner(name);
  return runner ? runner->recipe() : nullptr;
}

std::shared_ptr<RecipeRunner> KeltoSdkInternal::findRecipeRunner(const std::string& name) {
  Registry* registered = registryIfBuilt();
  if (!registered) return nullptr;
  Registry& reg = *registered;
  return reg.locker.sync([&]() EXCLUSIVE_LOCKS_REQUIRED(reg.locker) -> std::shared_ptr<RecipeRunner> {
    auto it = reg.recipes.find(name);
    return it == reg.recipes.end() ? nullptr : it->second;
  });
}

std::size_t KeltoSdkInternal::count() {
  Registry* registered = registryIfBuilt();
  if (!registered) return 0;
  Registry& reg = *registered;
  return reg.locker.sync([&]() EXCLUSIVE_LOCKS_REQUIRED(reg.locker) { return reg.recipes.size(); });
}

}  // namespace kelto
