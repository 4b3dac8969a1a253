/*
 * Builds the JSON object for one reading under fixed keys. Horizontal accuracy goes in as
 * "accuracy" and vertical as "vacc", while the event date passes through dateText to become text.
 */
#include "detection/DetectionLocationRecord.h"

#include "sensing/LocationReading.h"
#include "sensing/SensingText.h"

namespace kelto {

JsonValue detectionLocationRecord(const LocationReading& reading) {
  return JsonValue::object({
      {"latitude", JsonValue(reading.latitude())},
      {"longitude", JsonValue(reading.longitude())},
      {"accuracy", JsonValue(reading.horizontalAccuracy())},
      {"speed", JsonValue(reading.speed())},
      {"altitude", JsonValue(reading.altitude())},
      {"vacc", JsonValue(reading.verticalAccuracy())},
      {"location_timestamp", JsonValue(dateText(reading.eventDate()))},
      {"significant", JsonValue(reading.significantChange())},
  });
}

}  // namespace kelto
