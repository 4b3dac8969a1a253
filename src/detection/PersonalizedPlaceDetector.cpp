/*
 * Posts the pulled readings and the trigger's stored places to the detection service as one JSON
 * body, then turns the reply into a result built from the caller's own place objects. detect
 * assembles the body on the library's queue and gives the exchange a completion, which passes the
 * reply to parseJsonResponse together with the places captured at the request. The service names a
 * type and a confidence, not a position, so it can only pick among the places it was sent. Where
 * no answer can be had or read, the caller gets the shared empty result.
 */
#include "detection/PersonalizedPlaceDetector.h"

#include <string>
#include <utility>

#include "recipe/PersonalizedPlaceTrigger.h"
#include "detection/DetectionLocationRecord.h"
#include "foundation/Constants.h"
#include "foundation/KeltoHttpRequestToJsonHelper.h"
#include "foundation/SdkSettings.h"
#include "foundation/Tracer.h"
#include "foundation/LibraryQueue.h"
#include "kelto/ConfidenceLevel.h"
#include "platform/Http.h"
#include "platform/SerialQueue.h"
#include "sensing/LocationChangedArgs.h"
#include "sensing/LocationReading.h"

namespace kelto {

namespace {

// A place without a location is still sent, at latitude 0 and longitude 0, rather than left out.
// The type travels as text, and the reply's type is text too.
JsonValue placeRecord(const PersonalizedPlace& place) {
  const auto& location = place.location();
  return JsonValue::object({
      {"latitude", JsonValue(location ? location->latitude() : 0.0)},
      {"longitude", JsonValue(location ? location->longitude() : 0.0)},
      {"type", JsonValue(description(place.personalizedPlaceType()))},
      {"radius", JsonValue(place.radius())},
  });
}

}  // namespace

// The static is set up at the first call, and the language makes that happen once even if threads
// race, so all detectors share one queue.
platform::OperationQueue& PersonalizedPlaceDetector::queue() {
  // Never destroyed: a completion may still be handed to it while the process exits.
  static auto* const detectorQueue = new platform::OperationQueue(kQueueLabel, 1);
  return *detectorQueue;
}

void PersonalizedPlaceDetector::detect(const std::shared_ptr<PersonalizedPlaceTrigger>& trigger,
                                       const std::shared_ptr<VisitLocationPullerArgs>& visitLocationPullerArgs,
                                       Completion onComplete) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  const std::string url = SdkSettingsManager::settings().getPersonalizedPlaceDetectorUrl();
  std::vector<std::shared_ptr<PersonalizedPlace>> placesToLookFor;
  // Without a trigger the list stays empty and the request still goes out, with an empty places
  // array.
  if (trigger) placesToLookFor = trigger->getPersonalizedPlaces();

  JsonValue locations = JsonValue::array();
  if (visitLocationPullerArgs) {
    for (const auto& changed : visitLocationPullerArgs->locationChangedArgs()) {
      // Null entries and entries without a reading are skipped: three entries of which one has no
      // reading give two records.
      if (changed && changed->reading()) locations.push(detectionLocationRecord(*changed->reading()));
    }
  }
  JsonValue places = JsonValue::array();
  for (const auto& place : placesToLookFor) {
    if (place) places.push(placeRecord(*place));
  }
  JsonValue body = JsonValue::object();
  body.set("high_freq_locations", std::move(locations));
  body.set("places", std::move(places));

  // A reading the platform reported as NaN or infinite cannot be written as JSON.
  const JsonValue::WriteResult written = body.write(true);
  if (!written.text) {
    Tracer::logError(kLogSource, "calculate");
    if (onComplete) onComplete(PlaceDetectionStrategyResult::emptyResult());
    return;
  }

  auto request = std::make_shared<platform::UrlRequest>(url);
  request->setHttpMethod("POST");
  request->addValue("application/json", "Content-Type");
  request->setHttpBody(std::string_view(*written.text));
  request->setTimeoutInterval(Constants::MINUTE);

  // The list moves into the completion, so the reply is matched against the places as listed at
  // the request. weak_from_this().lock() gives null for a detector that no shared_ptr owns, where
  // shared_from_this() would throw; parsing is static and does not need self.
  KeltoHttpRequestToJsonHelper::makeAsynchronousRequest(
      kLogSource, std::move(request), queue(), true,
      [self = weak_from_this().lock(), placesToLookFor = std::move(placesToLookFor),
       onComplete = std::move(onComplete)](std::optional<JsonValue> json) {
        if (!json) {
          Tracer::logError(kLogSource, "asyncRequestCompleted", "missing json");
          if (onComplete) onComplete(PlaceDetectionStrategyResult::emptyResult());
          return;
        }
        const auto result = parseJsonResponse(*json, placesToLookFor);
        if (onComplete) onComplete(result);
      });
}

std::shared_ptr<PlaceDetectionStrategyResult> PersonalizedPlaceDetector::parseJsonResponse(
    const JsonValue& json, const std::vector<std::shared_ptr<PersonalizedPlace>>& placesToLookFor) {
  const JsonValue place = json["place"];
  // A scalar, null or empty container names no place; the service found nothing to say.
  if (place.size() == 0) return PlaceDetectionStrategyResult::emptyResult();

  const auto type = parsePersonalizedPlaceType(place["type"].asString());
  if (!type) {
    Tracer::logError(kLogSource, "parseJsonResponse", "missing place type");
    return PlaceDetectionStrategyResult::emptyResult();
  }
  // There is no default here: a reply with a valid type but an unknown confidence gives up its
  // place as well.
  const auto confidence = parseConfidenceLevel(place["confidence"].asString());
  if (!confidence) {
    Tracer::logError(kLogSource, "parseJsonResponse", "missing confidence level");
    return PlaceDetectionStrategyResult::emptyResult();
  }

  // If no place sent has the named type, the list is empty but the service's confidence is kept,
  // so a High answer without places is possible and differs from emptyResult, which is
  // Undetermined.
  const auto matching = PersonalizedPlace::filterPlaces(placesToLookFor, *type);
  std::vector<std::shared_ptr<Place>> places(matching.begin(), matching.end());
  return std::make_shared<PlaceDetectionStrategyResult>(std::move(places), *confidence);
}

}  // namespace kelto
