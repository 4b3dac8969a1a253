#include "detection/PoiPlaceOnServerDetector.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recipe/PoiTrigger.h"
#include "detection/DetectionLocationRecord.h"
#include "foundation/Constants.h"
#include "foundation/KeltoHttpRequestToJsonHelper.h"
#include "foundation/SdkAppContext.h"
#include "foundation/SdkSettings.h"
#include "foundation/Tracer.h"
#include "foundation/LibraryQueue.h"
#include "kelto/ConfidenceLevel.h"
#include "kelto/PoiPlace.h"
#include "platform/Geodesy.h"
#include "platform/Http.h"
#include "platform/SerialQueue.h"
#include "sensing/LocationChangedArgs.h"
#include "sensing/LocationReading.h"

namespace kelto {

namespace {

// A member that is a finite number; absent, text or an overflowing literal are not.
std::optional<double> finiteNumber(const JsonValue& value) {
  const auto number = value.doubleValue();
  // The optional is tested first because it may be dereferenced only when it holds a number.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

// The reply's own text for the log line; a value the writer refuses still gets a description.
std::string replyText(const JsonValue& json) {
  const JsonValue::WriteResult written = json.write(false);
  return written.text ? *written.text : Tracer::description(json);
}

}  // namespace

platform::OperationQueue& PoiPlaceOnServerDetector::queue() {
  // Never destroyed: a completion may still be handed to it while the process exits.
  static auto* const detectorQueue = new platform::OperationQueue(kQueueLabel, 1);
  return *detectorQueue;
}

void PoiPlaceOnServerDetector::calculate(const std::shared_ptr<PoiTrigger>& trigger,
                                         const std::shared_ptr<VisitLocationPullerArgs>& visitLocationPullerArgs,
                                         Completion onComplete) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  const std::string url = SdkSettingsManager::settings().getPoiPlaceDetectorUrl();
  Tracer::log(kLogSource, "url", url);

  auto request = std::make_shared<platform::UrlRequest>(url);
  request->setHttpMethod("POST");
  request->addValue("application/json", "Content-Type");
  request->setTimeoutInterval(Constants::MINUTE);

  JsonValue locations = JsonValue::array();
  if (visitLocationPullerArgs) {
    for (const auto& changed : visitLocationPullerArgs->locationChangedArgs()) {
      if (changed && changed->reading()) locations.push(detectionLocationRecord(*changed->reading()));
    }
  }
  JsonValue types = JsonValue::array();
  // The service takes a list of categories, but exactly one is sent: the trigger's, or All without
  // a trigger.
  types.push(JsonValue(rawValue(trigger ? trigger->poiType() : PoiType::All)));
  JsonValue body = JsonValue::object();
  body.set("high_freq_locations", std::move(locations));
  body.set("key", JsonValue(SdkAppContext::appId()));
  body.set("types", std::move(types));

  // JSON has no form for NaN or infinity, so a single such reading fails the whole body and no
  // request is sent.
  const JsonValue::WriteResult written = body.write(false);
  if (!written.text) {
    Tracer::logWarning(kLogSource, "calculate", written.error);
    if (onComplete) onComplete(PlaceDetectionStrategyResult::emptyResult());
    return;
  }
  request->setHttpBody(std::string_view(*written.text));

  // The completion captures onComplete but not the detector: parsing is static, so the detector
  // may be gone by the time the reply comes.
  KeltoHttpRequestToJsonHelper::makeAsynchronousRequest(
      kExchangeLogSource, std::move(request), queue(), true,
      [onComplete = std::move(onComplete)](std::optional<JsonValue> json) {
        // The exchange has logged its own failure.
        const auto result = json ? parseJsonToPoiPlace(*json) : PlaceDetectionStrategyResult::emptyResult();
        if (onComplete) onComplete(result);
      });
}

std::shared_ptr<PlaceDetectionStrategyResult> PoiPlaceOnServerDetector::parseJsonToPoiPlace(const JsonValue& json) {
  Tracer::log(kLogSource, "place", replyText(json));

  const JsonValue places = json["places"];
  if (!places.isArray()) return PlaceDetectionStrategyResult::emptyResult();
  const JsonValue first = places[std::size_t{0}];
  if (!first.isObject()) return PlaceDetectionStrategyResult::emptyResult();

  // Without a real position the place would sit at (0, 0) and fire there.
  const auto latitude = finiteNumber(first["lat"]);
  const auto longitude = finiteNumber(first["lng"]);
  if (!latitude || !longitude) return PlaceDetectionStrategyResult::emptyResult();
  double radius = 0.0;
  if (first.contains("radius") && first["radius"].isNumber()) {
    const auto finiteRadius = finiteNumber(first["radius"]);
    if (!finiteRadius) return PlaceDetectionStrategyResult::emptyResult();
    radius = *finiteRadius;
  }
  // A place off the earth, or of negative or more than the earth's size, is no place. (A reply
  // without a radius means 0, which is a place.)
  if (!platform::isValidCoordinate(*latitude, *longitude) || !platform::isPlaceRadius(radius)) {
    Tracer::logError(kLogSource, "placeOutOfRange",
                     "refused a place outside latitude -90 to 90 and longitude -180 to 180, or with a radius "
                     "below 0 or beyond half the earth's circumference");
    return PlaceDetectionStrategyResult::emptyResult();
  }

  std::vector<PoiType> categories;
  for (const auto& item : first["types"].items()) {
    const auto raw = item.intValue();
    if (!raw || *raw < INT32_MIN || *raw > INT32_MAX) continue;
    if (const auto category = poiTypeFromRawValue(static_cast<int>(*raw))) categories.push_back(*category);
  }

  auto place = std::make_shared<PoiPlace>(*latitude, *longitude, radius, first["name"].asString(),
                                          first["id"].asString(), std::move(categories));
  const auto parsed = parseConfidenceLevel(first["confidence"].asString());

  Tracer::log(kLogSource, "place", JsonValue::object({{"place", place->details()}}));
  Tracer::log(kLogSource, "confidence",
              parsed ? "parsed " + description(*parsed)
                     : "missing or unknown, taken as " + description(ConfidenceLevel::Medium));

  return std::make_shared<PlaceDetectionStrategyResult>(std::vector<std::shared_ptr<Place>>{place},
                                                        parsed.value_or(ConfidenceLevel::Medium));
}

}  // namespace kelto
