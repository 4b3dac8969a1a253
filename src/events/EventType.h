#pragma once

#include <optional>
#include <string>

namespace kelto {

// The closed list of event kinds. The raw value is what a record line carries as "event_type",
// so the numbers are part of the upload format and never change.
enum class EventType : int {
  Location = 1,
  SignificantLocation = 2,
  RecipeRegistered = 3,
  RecipeUnregistered = 4,
  SignificantChangeStart = 7,
  SignificantChangeStop = 8,
  TimeWindowChange = 9,
  CooldownFinished = 10,
  LocationNotAuthorized = 11,
  LocationAccuracyChange = 12,
  TriggerFired = 13,
  RecipeFired = 14,
  Visit = 15,
  PersonalizedPlaceIdentified = 17,
  Activity = 19,
  ActivityDetermined = 20,
  Error = 1001,
  Warning = 1002,
  Debug = 1003,
};

namespace EventTypes {

inline constexpr EventType all[] = {
    EventType::Location,
    EventType::SignificantLocation,
    EventType::RecipeRegistered,
    EventType::RecipeUnregistered,
    EventType::SignificantChangeStart,
    EventType::SignificantChangeStop,
    EventType::TimeWindowChange,
    EventType::CooldownFinished,
    EventType::LocationNotAuthorized,
    EventType::LocationAccuracyChange,
    EventType::TriggerFired,
    EventType::RecipeFired,
    EventType::Visit,
    EventType::PersonalizedPlaceIdentified,
    EventType::Activity,
    EventType::ActivityDetermined,
    EventType::Error,
    EventType::Warning,
    EventType::Debug,
};

inline constexpr int rawValue(EventType type) { return static_cast<int>(type); }

// The case with that raw value; nothing for a number that names no event type.
inline constexpr std::optional<EventType> fromRawValue(int raw) {
  for (EventType type : all) {
    if (static_cast<int>(type) == raw) return type;
  }
  return std::nullopt;
}

// The case name exactly as written in the enumeration.
inline const char* description(EventType type) {
  switch (type) {
    case EventType::Location: return "Location";
    case EventType::SignificantLocation: return "SignificantLocation";
    case EventType::RecipeRegistered: return "RecipeRegistered";
    case EventType::RecipeUnregistered: return "RecipeUnregistered";
    case EventType::SignificantChangeStart: return "SignificantChangeStart";
    case EventType::SignificantChangeStop: return "SignificantChangeStop";
    case EventType::TimeWindowChange: return "TimeWindowChange";
    case EventType::CooldownFinished: return "CooldownFinished";
    case EventType::LocationNotAuthorized: return "LocationNotAuthorized";
    case EventType::LocationAccuracyChange: return "LocationAccuracyChange";
    case EventType::TriggerFired: return "TriggerFired";
    case EventType::RecipeFired: return "RecipeFired";
    case EventType::Visit: return "Visit";
    case EventType::PersonalizedPlaceIdentified: return "PersonalizedPlaceIdentified";
    case EventType::Activity: return "Activity";
    case EventType::ActivityDetermined: return "ActivityDetermined";
    case EventType::Error: return "Error";
    case EventType::Warning: return "Warning";
    case EventType::Debug: return "Debug";
  }
  return "";
}

}  // namespace EventTypes

// Free-function spellings, so callers can write rawValue(type) / description(type).
inline constexpr int rawValue(EventType type) { return EventTypes::rawValue(type); }
inline std::string description(EventType type) { return EventTypes::description(type); }

}  // namespace kelto
