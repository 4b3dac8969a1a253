// Uses the installed headers and libraries only: the simulated world, a geofence the library
// judges, one refusal through the error pointer, and the version the library reports.
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "kelto/CustomGeofence.h"
#include "kelto/KeltoSdkError.h"
#include "kelto/Version.h"
#include "kelto/testing/SimWorld.h"

int main() {
  if (kelto::version() != KELTO_PACKAGE_VERSION || kelto::version() != KELTO_VERSION_STRING) {
    std::fprintf(stderr, "package host: the library says %.*s, the package %s, the headers %s\n",
                 static_cast<int>(kelto::version().size()), kelto::version().data(), KELTO_PACKAGE_VERSION,
                 KELTO_VERSION_STRING);
    return 1;
  }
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
  std::printf("package host %s: %s accepted; refused: %s\n", KELTO_PACKAGE_VERSION, office->description().c_str(),
              error.error()->message().c_str());
  return 0;
}
