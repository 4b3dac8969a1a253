#pragma once

#include <memory>
#include <vector>

#include "kelto/JsonValue.h"
#include "kelto/Place.h"
#include "kelto/TransitionType.h"

namespace kelto {

class ITriggerRunner;

// A place trigger, as the recipe model and the engine see it.
class ITriggerInternal {
 public:
  virtual ~ITriggerInternal() = default;
  // A new runner at every call, or nothing when the trigger cannot run (the trigger logs why).
  virtual std::shared_ptr<ITriggerRunner> createTriggerRunner() const = 0;
  // The trigger's description for event records (text keys and text values).
  virtual JsonValue details() const = 0;
  virtual TransitionType transitionType() const = 0;
  virtual TriggerType type() const = 0;
};

// A place trigger whose places are known before any visit (home, work, geofences).
class IWellKnownPlacesTriggerInternal : public ITriggerInternal {
 public:
  // The places at the moment of the call: home or work may appear after the trigger was built.
  virtual std::vector<std::shared_ptr<Place>> getPlaces() const = 0;
};

}  // namespace kelto
