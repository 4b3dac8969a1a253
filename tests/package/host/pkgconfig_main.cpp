// A host without CMake: compiled and linked with what pkg-config says about kelto_sim and kelto.
#include <cstdio>
#include <memory>
#include <string_view>

#include "kelto/CustomGeofence.h"
#include "kelto/KeltoSdkError.h"
#include "kelto/Version.h"
#include "kelto/testing/SimWorld.h"

int main() {
  kelto::platform::SimWorld world;
  auto tiny = std::make_shared<kelto::CustomGeofence>(52.52, 13.405, 5.0, "tiny");
  kelto::KeltoSdkErrorPointer error;
  const bool refused = !kelto::CustomGeofence::validateGeofences({tiny}, &error);
  world.runUntilIdle();
  if (!refused || !error.error() || kelto::version() != KELTO_VERSION_STRING) return 1;
  std::printf("pkg-config host %.*s: refused: %s\n", static_cast<int>(kelto::version().size()), kelto::version().data(),
              error.error()->message().c_str());
  return 0;
}
