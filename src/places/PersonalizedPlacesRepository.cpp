#include "places/PersonalizedPlacesRepository.h"

#include <utility>

#include "events/EventType.h"
#include "events/EventSink.h"
#include "foundation/Extensions.h"
#include "foundation/SdkAppContext.h"
#include "foundation/Tracer.h"
#include "platform/Geodesy.h"
#include "api/PlaceArchives.h"

namespace kelto {

namespace {

// The outcome of handling one entry of the identification reply, as the event names it.
enum class LoggingReplacementType { FirstTimeInsert, Overwritten, NoChange, Undetermined, Error };

const char* text(LoggingReplacementType type) {
  switch (type) {
    case LoggingReplacementType::FirstTimeInsert: return "FirstTimeInsert";
    case LoggingReplacementType::Overwritten: return "Overwritten";
    case LoggingReplacementType::NoChange: return "NoChange";
    case LoggingReplacementType::Undetermined: return "Undetermined";
    case LoggingReplacementType::Error: return "Error";
  }
  return "";
}

JsonValue coordinates(const PersonalizedPlace& place) {
  return JsonValue::object({{"lat", place.location()->latitude()}, {"lon", place.location()->longitude()}});
}

}  // namespace

PersonalizedPlacesRepository::PersonalizedPlacesRepository() : PersonalizedPlacesRepository(nullptr) {}

PersonalizedPlacesRepository::PersonalizedPlacesRepository(std::shared_ptr<const EventSink> events)
    : events_(sinkOrUnbound(std::move(events))) {}

std::vector<std::shared_ptr<PersonalizedPlace>> PersonalizedPlacesRepository::getPlaces(
    PersonalizedPlaceType type) const {
  registerPlaceArchiveClasses();
  const std::string& key = type == PersonalizedPlaceType::Home ? HomeKey : WorkKey;
  // Anything that does not decode to a place (nothing stored, foreign data, another class)
  // counts as no place; the next reply entry of the type then replaces it.
  auto place = UserDefaultsExtensions::getObject<PersonalizedPlace>(key);
  if (!place || !place->location()) return {};
  return {place};
}

void PersonalizedPlacesRepository::updatePersonalizedPlaces(std::string_view data) {
  const auto parsed = JsonValue::parse(data);
  if (!parsed.value || parsed.value->isNull()) {
    Tracer::logError("PersonalizedPlacesRepository", "JsonParsing", "error='" + parsed.error + "'");
    return;
  }
  // Home is handled to its end, store and event included, before work begins.
  parsePersonalizedPlaceJson(*parsed.value, "home", HomeKey, PersonalizedPlaceType::Home);
  parsePersonalizedPlaceJson(*parsed.value, "work", WorkKey, PersonalizedPlaceType::Work);
}

void PersonalizedPlacesRepository::parsePersonalizedPlaceJson(const JsonValue& json, const std::string& jsonKey,
                                                              const std::string& userDefaultsKey,
                                                              PersonalizedPlaceType personalizedPlaceType) {
  JsonValue details = JsonValue::object();
  details.set("placeType", description(personalizedPlaceType));
  const bool isKeltoApp = SdkAppContext::isKeltoApp();

  // Only numbers count: an entry that is not an object, or a member holding text digits, is
  // treated as missing.
  const JsonValue entry = json[jsonKey];
  const auto latitude = entry["latitude"].doubleValue();
  const auto longitude = entry["longitude"].doubleValue();
  const auto radius = entry["radius"].doubleValue();

  LoggingReplacementType outcome;
  if (!latitude) {
    outcome = LoggingReplacementType::Undetermined;
  } else if (!longitude) {
    Tracer::logError("PersonalizedPlaceRespository", "No longitude found for " + jsonKey);
    outcome = LoggingReplacementType::Error;
  } else if (!radius) {
    Tracer::logError("PersonalizedPlaceRespository", "No radius found for " + jsonKey);
    outcome = LoggingReplacementType::Error;
  } else if (!platform::isValidCoordinate(*latitude, *longitude) || !platform::isPlaceRadius(*radius)) {
    // Kept out of the store: an impossible home would replace a good one, and no visit would
    // ever be at it again. The line names the entry, never its coordinates.
    Tracer::logError("PersonalizedPlaceRespository", "Impossible place refused for " + jsonKey,
                     "latitude must lie within -90 to 90, longitude within -180 to 180, and the radius from 0 "
                     "to half the earth's circumference");
    outcome = LoggingReplacementType::Error;
  } else {
    auto place = std::make_shared<PersonalizedPlace>(*latitude, *longitude, *radius, personalizedPlaceType);
    if (isKeltoApp) details.set("new", coordinates(*place));
    const auto before = getPlaces(personalizedPlaceType);
    if (before.empty()) {
      outcome = LoggingReplacementType::FirstTimeInsert;
    } else {
      if (isKeltoApp) details.set("old", coordinates(*before.front()));
      outcome = place->equals(*before.front()) ? LoggingReplacementType::NoChange : LoggingReplacementType::Overwritten;
    }
    UserDefaultsExtensions::setAndEncodeObject(place, userDefaultsKey);
  }

  details.set("replacementType", text(outcome));
  events_->write(EventType::PersonalizedPlaceIdentified, details);
}

}  // namespace kelto
