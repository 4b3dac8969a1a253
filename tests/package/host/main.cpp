// Uses the installed headers and libraries only: the simulated world, a geofence the library
// judges, and one refusal through the error pointer.
#include <cstdio>
#include <memory>
#include <vector>

#include "kelto/CustomGeofence.h"
#include "kelto/KeltoSdkError.h"
#include "kelto/testing/SimWorld.h"

int main() {
  kelto::platform::SimWorld world;
  auto office = std::make_shared<kelto::CustomGeofence>(52.52, 13.405, 150.0, "office");
  auto tiny = std::make_shared<kelto::CustomGeofence>(52.52, 13.405, 5.0, "tiny");
  kelto::KeltoSdkErrorPointer error;
  const bool accepted = kelto::CustomGeofence::validateGeofences({office});
  const bool refused = !kelto::CustomGeofence::validateGeofences({tiny}, &error);
  world.runUntilIdle();
  if (!accepted || !refused || !error.error()) {
    std::fprintf(stderr, "package host: unexpected answers\n");
    return 1;
  }
  std::printf("package host: %s accepted; refused: %s\n", office->description().c_str(),
              error.error()->message().c_str());
  return 0;
}
