#pragma once

#include "kelto/JsonValue.h"

namespace kelto {

class LocationReading;

// One pulled reading as both detection services take it in "high_freq_locations": the exact
// coordinates (the services need them to decide; nothing here is rounded), the accuracies,
// speed and altitude as measured, the time as UTC date text unshifted by any time-zone offset,
// and whether significant-change monitoring made it. The course is not sent.
JsonValue detectionLocationRecord(const LocationReading& reading);

}  // namespace kelto
