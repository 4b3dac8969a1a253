#include "runtime/RegistrationWarnings.h"

#include <atomic>
#include <string>
#include <vector>

#include "foundation/Tracer.h"
#include "kelto/PlatformConfig.h"
#include "kelto/Recipe.h"
#include "kelto/Trigger.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/Sensors.h"

namespace kelto {
namespace {

// One of the remote services, as a host configures it.
struct Service {
  const char* setting;                // the PlatformConfig member
  const char* path;                   // what the library asks for there
  std::string PlatformConfig::*base;  // the configured base URL
  std::atomic<bool>* said;
};

std::atomic<bool> gSaidLocation{false};
std::atomic<bool> gSaidPoi{false};
std::atomic<bool> gSaidPlaces{false};
std::atomic<bool> gSaidIdentify{false};

const Service kPoi{"poiDetectorBaseUrl", "/place/detect", &PlatformConfig::poiDetectorBaseUrl, &gSaidPoi};
const Service kPlaces{"personalizedPlacesDetectorBaseUrl", "/personalized_places/detect",
                      &PlatformConfig::personalizedPlacesDetectorBaseUrl, &gSaidPlaces};
const Service kIdentify{"personalizedPlacesIdentifyBaseUrl", "/personalized_places/identify",
                        &PlatformConfig::personalizedPlacesIdentifyBaseUrl, &gSaidIdentify};

// What the trigger cannot fire without: points of interest are found by the detection service;
// home and work are known only from the identification service's reply, and an arrival there is
// confirmed by the personal-place detection.
std::vector<const Service*> servicesNeeded(const Trigger& trigger) {
  switch (trigger.triggerType()) {
    case TriggerType::Poi: return {&kPoi};
    case TriggerType::Personal:
      if (trigger.transitionType() == TransitionType::Enter) return {&kIdentify, &kPlaces};
      return {&kIdentify};
    case TriggerType::CustomGeofence: break;
  }
  return {};
}

// Unset: left at the library's placeholder, or something that cannot start a URL.
bool isUnset(const std::string& configured, const std::string& placeholder) {
  return configured == placeholder || configured.find("://") == std::string::npos;
}

void say(std::atomic<bool>& said, const std::string& message) {
  Tracer::logError("KeltoSdk", "registerWithRecipe", message);
  if (said.exchange(true)) return;
  platform::warnOnStandardError(message);
}

}  // namespace

void warnIfTheRecipeCannotFire(const Recipe& recipe) {
  auto& platform = platform::Platform::instance();
  const std::string quoted = "\"" + recipe.name() + "\"";
  if (!platform.sensors().location()) {
    say(gSaidLocation, "no location backend is configured (PlatformConfig::locationPlatform); recipe " + quoted +
                           " cannot fire, nor can any other");
  }
  if (!recipe.trigger()) return;
  static const PlatformConfig placeholders;
  for (const Service* service : servicesNeeded(*recipe.trigger())) {
    if (!isUnset(platform.config().*service->base, placeholders.*service->base)) continue;
    say(*service->said, std::string("no URL is set for ") + service->path + " (PlatformConfig::" + service->setting +
                            "); recipe " + quoted + " cannot fire");
  }
}

}  // namespace kelto
