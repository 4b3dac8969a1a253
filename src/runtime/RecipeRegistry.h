#pragma once

#include <map>
#include <memory>
#include <string>

#include "foundation/Locker.h"

namespace kelto {

class RecipeRunner;
class SdkEventRecorder;

// The running recipes of one process graph, one RecipeRunner per recipe name, and the recorder
// their registrations are recorded through and their runners are built over. The map lives
// behind one recursive lock, which is never held while a runner is started or stopped.
struct RecipeRegistry {
  explicit RecipeRegistry(const SdkEventRecorder& recorder) : eventRecorder(recorder) {}
  RecipeRegistry(const RecipeRegistry&) = delete;
  RecipeRegistry& operator=(const RecipeRegistry&) = delete;

  const SdkEventRecorder& eventRecorder;
  Locker locker;
  std::map<std::string, std::shared_ptr<RecipeRunner>> recipes GUARDED_BY(locker);
};

}  // namespace kelto
