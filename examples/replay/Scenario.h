#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace replay {

// Seconds since 1970 UTC, like the library's dates.
using Time = double;

// Where a value came from in the scenario file, for error lines.
struct Origin {
  std::string field;  // "recipes[0].trigger.kilometers"
  int line = 1;
};

struct Point {
  double latitude = 0;
  double longitude = 0;
};

// Home or work as the personal-place identification service names it.
struct StoredPlace {
  Point centre;
  double radius = 0;
};

struct GeofenceEntry {
  std::string id;
  Point centre;
  double radius = 0;
  Origin origin;
};

struct ConditionEntry {
  // The condition factory of the library: "arrivedBy", "departedBy",
  // "isFartherThanPersonalizedPlace", "isFartherThanGeofences".
  std::string kind;
  std::string activity;                // ActivityType name, for the activity conditions
  std::string place;                   // "Home" or "Work"
  std::vector<std::string> geofences;  // geofence ids
  double kilometers = 0;
  Origin origin;
};

struct TriggerEntry {
  // The FireTrigger builder: "whenEntersPoi", "whenExitsPoi", "whenEntersPersonalizedPlace",
  // "whenExitsPersonalizedPlace", "whenEntersGeofences", "whenExitsGeofences".
  std::string kind;
  std::string poiType;                 // PoiType name
  std::string place;                   // "Home" or "Work"
  std::vector<std::string> geofences;  // geofence ids
  std::optional<double> kilometers;
  std::vector<ConditionEntry> conditions;
  Origin origin;
};

struct RecipeEntry {
  std::string name;
  TriggerEntry trigger;
  std::optional<std::pair<int, int>> window;  // from and to hour
  Origin windowOrigin;
  std::optional<std::pair<int, std::string>> cooldown;  // once per count, unit name
  Origin cooldownOrigin;
  Origin origin;
};

struct Reading {
  Point point;
  double accuracy = 10;
  double speed = -1;
  double course = -1;
};

struct MotionSampleEntry {
  std::string activity;  // "walking", "running", "cycling", "automotive", "stationary", "unknown"
  std::string confidence = "High";
  Time start = 0;
};

// One entry of the timeline. The clock first moves to `at` (when given) or by `advance`; then
// the action, if any, happens at that moment.
struct Step {
  enum class Action { None, Arrive, Depart, Locations, SignificantChanges, Motion };

  std::optional<Time> at;
  double advance = 0;
  Action action = Action::None;
  Reading place;                           // Arrive, Depart
  std::optional<Time> arrivedAt;           // Depart: when that visit began
  std::vector<Reading> readings;           // Locations, SignificantChanges
  std::vector<MotionSampleEntry> samples;  // Motion
  std::string note;
  Origin origin;
};

struct ServiceReply {
  int status = 200;
  std::string body;  // exact bytes
};

// One position of a recorded track, played as a raw fix.
struct TrackFix {
  Time time = 0;
  Point point;
  double accuracy = 0;
};

struct Scenario {
  Time start = 0;
  std::string timeZone = "UTC";
  std::optional<StoredPlace> home;
  std::optional<StoredPlace> work;
  std::vector<GeofenceEntry> geofences;
  std::vector<RecipeEntry> recipes;
  std::vector<Step> timeline;
  // The clock at the last step (or the last fix of the track, once it is read).
  Time end = 0;
  // A recorded track (GPX), relative to the scenario's directory; its fixes once read.
  std::string track;
  Origin trackOrigin;
  std::vector<TrackFix> trackFixes;
  // Replies by service path, in turn; the last one repeats.
  std::map<std::string, std::vector<ServiceReply>> services;
};

// The paths of the services the replay plays.
inline constexpr const char* kPersonalPlacesDetectPath = "/personalized_places/detect";
inline constexpr const char* kPoiDetectPath = "/place/detect";
inline constexpr const char* kActivityDetectPath = "/activity_v2/detect";
inline constexpr const char* kEventPath = "/event";
inline constexpr const char* kIdentifyPath = "/personalized_places/identify";

struct ScenarioError {
  Origin origin;
  std::string message;
  // "scenario.json:12: recipes[0].cooldown.oncePer: must be a whole number"
  std::string text(const std::string& fileName) const;
};

// What a replay is for bounds what a scenario may ask: a longer or bigger one is refused before
// anything runs, so that no file makes the replay run for hours or fill the memory.
inline constexpr std::size_t kMaxScenarioBytes = 16u << 20;
inline constexpr std::size_t kMaxNesting = 512;             // as deep as the library's own JSON reader goes
inline constexpr double kMaxSpanSeconds = 400.0 * 86400.0;  // from start to the last moment
inline constexpr std::size_t kMaxSteps = 100000;
inline constexpr std::size_t kMaxReadingsPerStep = 10000;
// The mistakes reported at once; a file with more ends its list with one line saying so.
inline constexpr std::size_t kMaxScenarioErrors = 20;

struct ParseResult {
  std::optional<Scenario> scenario;
  // The first mistake, and every mistake (up to kMaxScenarioErrors) in the order of their lines.
  std::optional<ScenarioError> error;
  std::vector<ScenarioError> errors;
  bool moreErrors = false;  // there were more than kMaxScenarioErrors
  // Beside mistakes in a file that is JSON: what read well, for the builders and the track reader to
  // find their mistakes in the same run. Its recipes are those with no mistake of their own nor in
  // a geofence they name; its start is not a number when the start was a mistake.
  std::optional<Scenario> readWell;
};

// Reads a scenario. Each fault gives one error naming the field and its line; a fault inside a
// recipe, a geofence, a step or a reply skips the rest of that item, and the reading goes on
// with the next, so one run lists what a file needs mended.
ParseResult parseScenario(const std::string& text);

// The lines that list one run's mistakes: the scenario file's (the reader's and the builders'
// refusals) in the order of their lines, then the track's; at most kMaxScenarioErrors, then one
// line saying more follow when there were more (or `moreInFile` says the reader left some out).
std::vector<std::string> mistakeLines(std::vector<ScenarioError> inFile, bool moreInFile,
                                      const std::vector<ScenarioError>& refusals,
                                      const std::optional<ScenarioError>& inTrack, const std::string& fileName,
                                      const std::string& trackName);

// "2026-03-03T07:45:00Z" or with an offset ("+01:00"); nothing for any other text.
std::optional<Time> parseTime(const std::string& text);

// The identification reply that names the scenario's home and work.
std::string identifyReplyBody(const Scenario& scenario);

}  // namespace replay
