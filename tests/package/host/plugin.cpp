// A host's shared object with the library linked in: a static libkelto must be position
// independent for this to link.
#include <memory>
#include <string>

#include "kelto/CustomGeofence.h"
#include "kelto/KeltoSdkError.h"
#include "kelto/Version.h"

__attribute__((visibility("default"))) std::string pluginRefusal() {
  auto tiny = std::make_shared<kelto::CustomGeofence>(48.85, 2.35, 5.0, "tiny");
  kelto::KeltoSdkErrorPointer error;
  if (kelto::CustomGeofence::validateGeofences({tiny}, &error) || !error.error()) return "accepted";
  return std::string(kelto::version()) + ": " + error.error()->message();
}
