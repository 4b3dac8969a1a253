// Uses the installed headers and libraries only: the simulated world, a geofence the library
// judges, and one refusal through the error pointer. It includes every installed header.
#include <cstdio>
#include <memory>
#include <vector>

#include "kelto/ActivityType.h"
#include "kelto/CircularRegion.h"
#include "kelto/ConditionalElement.h"
#include "kelto/ConfidenceLevel.h"
#include "kelto/Cooldown.h"
#include "kelto/CustomGeofence.h"
#include "kelto/Date.h"
#include "kelto/FireTrigger.h"
#include "kelto/JsonValue.h"
#include "kelto/KeltoSdk.h"
#include "kelto/KeltoSdkError.h"
#include "kelto/KeltoSdkTestUtility.h"
#include "kelto/Location.h"
#include "kelto/LocationPlatform.h"
#include "kelto/MotionPlatform.h"
#include "kelto/PersonalizedPlace.h"
#include "kelto/Place.h"
#include "kelto/PlatformConfig.h"
#include "kelto/PoiPlace.h"
#include "kelto/PoiType.h"
#include "kelto/Recipe.h"
#include "kelto/RecipeFiredArgs.h"
#include "kelto/RecipeFiredDelegate.h"
#include "kelto/Region.h"
#include "kelto/SensorError.h"
#include "kelto/TimeWindow.h"
#include "kelto/TransitionType.h"
#include "kelto/Trigger.h"
#include "kelto/TriggerFiredArgs.h"
#include "kelto/UsersActivity.h"
#include "kelto/UsersLocation.h"
#include "kelto/testing/SimWorld.h"
#include "kelto/testing/SimulatedLocationPlatform.h"
#include "kelto/testing/SimulatedMotion.h"
#include "kelto/testing/VirtualClock.h"

// Every installed header together carries no third-party header.
#ifdef NLOHMANN_JSON_VERSION_MAJOR
#error "an installed header includes nlohmann-json"
#endif

// Returns 1 on an unexpected answer, so the exit code alone tells a calling script whether the
// package works.
int main() {
  // Declared first and therefore destroyed last, after the geofences and the error pointer.
  kelto::platform::SimWorld world;
  auto office = std::make_shared<kelto::CustomGeofence>(52.52, 13.405, 150.0, "office");
  // Shares its centre with office and differs in radius, 5.0 against 150.0, so the size is what
  // separates the two verdicts.
  auto tiny = std::make_shared<kelto::CustomGeofence>(52.52, 13.405, 5.0, "tiny");
  kelto::KeltoSdkErrorPointer error;
  const bool accepted = kelto::CustomGeofence::validateGeofences({office});
  // Only the call meant to fail receives the error pointer, so an error found in it below belongs
  // to this refusal.
  const bool refused = !kelto::CustomGeofence::validateGeofences({tiny}, &error);
  world.runUntilIdle();
  // A refusal that leaves no error counts as a failure too, and this check keeps the message()
  // call below from dereferencing null.
  if (!accepted || !refused || !error.error()) {
    std::fprintf(stderr, "package host: unexpected answers\n");
    return 1;
  }
  std::printf("package host: %s accepted; refused: %s\n", office->description().c_str(),
              error.error()->message().c_str());
  return 0;
}
