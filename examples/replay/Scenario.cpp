#include "Scenario.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <utility>

#include "JsonLines.h"

namespace replay {

using nlohmann::json;

std::string ScenarioError::text(const std::string& fileName) const {
  std::string out = fileName + ":" + std::to_string(origin.line) + ": ";
  if (!origin.field.empty()) out += origin.field + ": ";
  return out + message;
}

std::optional<Time> parseTime(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                  &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::string zone = text.substr(19);
  int offset = 0;
  if (zone != "Z") {
    int zh = 0, zm = 0, used = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
        std::sscanf(zone.c_str() + 1, "%2d:%2d%n", &zh, &zm, &used) != 2 || used != 5 || zh > 14 || zm > 59) {
      return std::nullopt;
    }
    offset = (zh * 3600 + zm * 60) * (zone[0] == '-' ? -1 : 1);
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const std::time_t utc = timegm(&tm);
  // timegm normalises 31 February into March; such a date is not a date.
  if (tm.tm_mday != day || tm.tm_mon != month - 1) return std::nullopt;
  return static_cast<Time>(utc - offset);
}

std::string identifyReplyBody(const Scenario& scenario) {
  json reply = json::object();
  auto put = [&](const char* key, const std::optional<StoredPlace>& place) {
    if (!place) return;
    reply[key] = {{"latitude", place->centre.latitude},
                  {"longitude", place->centre.longitude},
                  {"radius", place->radius}};
  };
  put("home", scenario.home);
  put("work", scenario.work);
  return reply.dump();
}

namespace {

struct Fault {
  Origin origin;
  std::string message;
};

// A value of the document together with its name in error lines and its pointer.
class Node {
 public:
  Node(const json& value, std::string field, std::string pointer, const JsonLines& lines)
      : value_(value), field_(std::move(field)), pointer_(std::move(pointer)), lines_(lines) {}

  const json& value() const { return value_; }
  Origin origin() const { return {field_, lines_.lineOf(pointer_)}; }
  [[noreturn]] void fail(const std::string& message) const { throw Fault{origin(), message}; }

  bool has(const char* key) const { return value_.is_object() && value_.contains(key); }

  Node member(const char* key) const {
    if (!has(key)) fail(std::string("missing \"") + key + "\"");
    return memberUnchecked(key);
  }
  std::optional<Node> optionalMember(const char* key) const {
    if (!has(key)) return std::nullopt;
    return memberUnchecked(key);
  }
  Node at(std::size_t index) const {
    return Node(value_.at(index), field_ + "[" + std::to_string(index) + "]", pointer_ + "/" + std::to_string(index),
                lines_);
  }

  const Node& object(std::initializer_list<const char*> allowed) const {
    if (!value_.is_object()) fail("must be an object");
    for (const auto& [key, item] : value_.items()) {
      bool known = false;
      for (const char* a : allowed) known = known || key == a;
      if (!known) {
        memberUnchecked(key).fail("unknown field (expected one of " + list(allowed) + ")");
      }
    }
    return *this;
  }
  std::size_t array() const {
    if (!value_.is_array()) fail("must be an array");
    return value_.size();
  }
  std::string text() const {
    if (!value_.is_string()) fail("must be a text");
    return value_.get<std::string>();
  }
  double number() const {
    if (!value_.is_number()) fail("must be a number");
    const double d = value_.get<double>();
    if (!std::isfinite(d)) fail("must be a finite number");
    return d;
  }
  int integer() const {
    if (!value_.is_number_integer()) fail("must be a whole number");
    const auto v = value_.get<long long>();
    if (v < -1000000000LL || v > 1000000000LL) fail("is out of range");
    return static_cast<int>(v);
  }
  double number(double low, double high) const {
    const double d = number();
    if (d < low || d > high) fail("must lie between " + shortText(low) + " and " + shortText(high));
    return d;
  }
  Time time() const {
    const std::string t = text();
    auto parsed = parseTime(t);
    if (!parsed) fail("\"" + t + "\" is not a time like 2026-03-03T07:45:00Z (or with an offset, +01:00)");
    return *parsed;
  }
  std::string oneOf(std::initializer_list<const char*> allowed) const {
    const std::string t = text();
    for (const char* a : allowed) {
      if (t == a) return t;
    }
    fail("\"" + t + "\" is not one of " + list(allowed));
  }

  static std::string shortText(double d) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", d);
    return buffer;
  }

 private:
  Node memberUnchecked(const std::string& key) const {
    return Node(value_.at(key), field_.empty() ? key : field_ + "." + key, pointer_ + "/" + pointerToken(key),
                lines_);
  }
  static std::string list(std::initializer_list<const char*> allowed) {
    std::string out;
    for (const char* a : allowed) {
      if (!out.empty()) out += ", ";
      out += a;
    }
    return out;
  }

  const json& value_;
  std::string field_;
  std::string pointer_;
  const JsonLines& lines_;
};

const std::initializer_list<const char*> kActivityTypes = {"Automotive", "Cycling", "Running",
                                                           "Stationary", "Walking", "Unknown"};
const std::initializer_list<const char*> kPoiTypes = {
    "All",      "Airport",         "Bar",         "Restaurant", "Mall",     "Cafe",      "Gym",
    "Lodging",  "PoliceDepartment", "BusStation", "DepartmentStore", "FireStation", "Stadium", "Hospital",
    "Parking",  "NightClub",       "University"};

Point readPoint(const Node& node) {
  return {node.member("latitude").number(-90, 90), node.member("longitude").number(-180, 180)};
}

StoredPlace readStoredPlace(const Node& node) {
  node.object({"latitude", "longitude", "radius"});
  return {readPoint(node), node.member("radius").number(0, 1e6)};
}

Reading readReading(const Node& node) {
  node.object({"latitude", "longitude", "accuracy", "speed", "course"});
  Reading r;
  r.point = readPoint(node);
  if (auto a = node.optionalMember("accuracy")) r.accuracy = a->number(0, 1e6);
  if (auto s = node.optionalMember("speed")) r.speed = s->number(-1, 1e4);
  if (auto c = node.optionalMember("course")) r.course = c->number(-1, 360);
  return r;
}

std::vector<Reading> readReadings(const Node& node) {
  std::vector<Reading> out;
  if (node.value().is_object()) {
    out.push_back(readReading(node));
    return out;
  }
  if (!node.value().is_array()) node.fail("must be a reading or an array of readings");
  if (node.array() == 0) node.fail("must hold at least one reading");
  for (std::size_t i = 0; i < node.array(); ++i) out.push_back(readReading(node.at(i)));
  return out;
}

std::vector<std::string> readGeofenceIds(const Node& node, const std::set<std::string>& known) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < node.array(); ++i) {
    const Node item = node.at(i);
    const std::string id = item.text();
    if (!known.count(id)) item.fail("no geofence \"" + id + "\" is defined in \"geofences\"");
    ids.push_back(id);
  }
  return ids;
}

ConditionEntry readCondition(const Node& node, const std::set<std::string>& geofenceIds) {
  ConditionEntry c;
  c.origin = node.origin();
  if (!node.value().is_object()) node.fail("must be an object");
  c.kind = node.member("kind").oneOf(
      {"arrivedBy", "departedBy", "isFartherThanPersonalizedPlace", "isFartherThanGeofences"});
  if (c.kind == "arrivedBy" || c.kind == "departedBy") {
    node.object({"kind", "activity"});
    c.activity = node.member("activity").oneOf(kActivityTypes);
  } else if (c.kind == "isFartherThanPersonalizedPlace") {
    node.object({"kind", "place", "kilometers"});
    c.place = node.member("place").oneOf({"Home", "Work"});
    c.kilometers = node.member("kilometers").number();
  } else {
    node.object({"kind", "geofences", "kilometers"});
    c.geofences = readGeofenceIds(node.member("geofences"), geofenceIds);
    c.kilometers = node.member("kilometers").number();
  }
  return c;
}

TriggerEntry readTrigger(const Node& node, const std::set<std::string>& geofenceIds) {
  TriggerEntry t;
  t.origin = node.origin();
  if (!node.value().is_object()) node.fail("must be an object");
  t.kind = node.member("kind").oneOf({"whenEntersPoi", "whenExitsPoi", "whenEntersPersonalizedPlace",
                                      "whenExitsPersonalizedPlace", "whenEntersGeofences", "whenExitsGeofences"});
  if (t.kind == "whenEntersPoi" || t.kind == "whenExitsPoi") {
    node.object({"kind", "poiType", "conditions"});
    t.poiType = node.member("poiType").oneOf(kPoiTypes);
  } else if (t.kind == "whenEntersPersonalizedPlace") {
    node.object({"kind", "place", "conditions"});
    t.place = node.member("place").oneOf({"Home", "Work"});
  } else if (t.kind == "whenExitsPersonalizedPlace") {
    node.object({"kind", "place", "kilometers", "conditions"});
    t.place = node.member("place").oneOf({"Home", "Work"});
  } else if (t.kind == "whenEntersGeofences") {
    node.object({"kind", "geofences", "conditions"});
    t.geofences = readGeofenceIds(node.member("geofences"), geofenceIds);
  } else {
    node.object({"kind", "geofences", "kilometers", "conditions"});
    t.geofences = readGeofenceIds(node.member("geofences"), geofenceIds);
  }
  if (auto km = node.optionalMember("kilometers")) t.kilometers = km->number();
  if (auto conditions = node.optionalMember("conditions")) {
    for (std::size_t i = 0; i < conditions->array(); ++i) {
      t.conditions.push_back(readCondition(conditions->at(i), geofenceIds));
    }
  }
  return t;
}

RecipeEntry readRecipe(const Node& node, const std::set<std::string>& geofenceIds) {
  node.object({"name", "trigger", "window", "cooldown"});
  RecipeEntry r;
  r.origin = node.origin();
  const Node name = node.member("name");
  r.name = name.text();
  if (r.name.empty()) name.fail("must not be empty");
  r.trigger = readTrigger(node.member("trigger"), geofenceIds);
  if (auto window = node.optionalMember("window")) {
    window->object({"from", "to"});
    r.windowOrigin = window->origin();
    r.window = std::make_pair(window->member("from").integer(), window->member("to").integer());
  }
  if (auto cooldown = node.optionalMember("cooldown")) {
    cooldown->object({"oncePer", "unit"});
    r.cooldownOrigin = cooldown->origin();
    r.cooldown = std::make_pair(cooldown->member("oncePer").integer(),
                                cooldown->member("unit").oneOf({"Testing", "Minutes", "Hours", "Days"}));
  }
  return r;
}

MotionSampleEntry readSample(const Node& node, Time stepTime) {
  node.object({"activity", "confidence", "start"});
  MotionSampleEntry s;
  s.activity = node.member("activity").oneOf({"walking", "running", "cycling", "automotive", "stationary", "unknown"});
  if (auto c = node.optionalMember("confidence")) s.confidence = c->oneOf({"Low", "Medium", "High"});
  s.start = stepTime;
  if (auto start = node.optionalMember("start")) s.start = start->time();
  return s;
}

Step readStep(const Node& node, Time& clock, std::optional<Time>& lastArrival) {
  node.object({"at", "advance", "note", "arrive", "depart", "location", "significantChange", "motion"});
  Step s;
  s.origin = node.origin();
  if (node.has("at") && node.has("advance")) node.fail("give either \"at\" or \"advance\", not both");
  if (auto at = node.optionalMember("at")) {
    const Time t = at->time();
    if (t < clock) at->fail("goes back in time (the clock is already past it)");
    s.at = t;
    clock = t;
  }
  if (auto advance = node.optionalMember("advance")) {
    s.advance = advance->number(0, 400.0 * 86400.0);
    clock += s.advance;
  }
  if (auto note = node.optionalMember("note")) s.note = note->text();

  int actions = 0;
  for (const char* key : {"arrive", "depart", "location", "significantChange", "motion"}) actions += node.has(key);
  if (actions > 1) node.fail("holds more than one action (arrive, depart, location, significantChange, motion)");
  if (auto arrive = node.optionalMember("arrive")) {
    s.action = Step::Action::Arrive;
    s.place = readReading(*arrive);
    lastArrival = clock;
  } else if (auto depart = node.optionalMember("depart")) {
    s.action = Step::Action::Depart;
    s.place = readReading(*depart);
    s.arrivedAt = lastArrival;
  } else if (auto location = node.optionalMember("location")) {
    s.action = Step::Action::Locations;
    s.readings = readReadings(*location);
  } else if (auto change = node.optionalMember("significantChange")) {
    s.action = Step::Action::SignificantChanges;
    s.readings = readReadings(*change);
  } else if (auto motion = node.optionalMember("motion")) {
    s.action = Step::Action::Motion;
    if (motion->array() == 0) motion->fail("must hold at least one sample");
    for (std::size_t i = 0; i < motion->array(); ++i) s.samples.push_back(readSample(motion->at(i), clock));
  } else if (!node.has("at") && !node.has("advance")) {
    node.fail("does nothing: give \"at\" or \"advance\", or an action");
  }
  return s;
}

ServiceReply readReply(const Node& node) {
  node.object({"status", "body"});
  ServiceReply r;
  if (auto status = node.optionalMember("status")) {
    r.status = status->integer();
    if (r.status < 100 || r.status > 599) status->fail("must be an HTTP status from 100 to 599");
  }
  if (auto body = node.optionalMember("body")) r.body = body->value().dump();
  return r;
}

Scenario readScenario(const Node& root) {
  root.object({"start", "timeZone", "home", "work", "geofences", "recipes", "services", "timeline"});
  Scenario s;
  s.start = root.member("start").time();
  if (auto zone = root.optionalMember("timeZone")) {
    s.timeZone = zone->text();
    std::error_code ec;
    if (s.timeZone != "UTC" &&
        (s.timeZone.find("..") != std::string::npos ||
         !std::filesystem::is_regular_file("/usr/share/zoneinfo/" + s.timeZone, ec))) {
      zone->fail("\"" + s.timeZone + "\" is not a time zone of this system (/usr/share/zoneinfo)");
    }
  }
  if (auto home = root.optionalMember("home")) s.home = readStoredPlace(*home);
  if (auto work = root.optionalMember("work")) s.work = readStoredPlace(*work);

  std::set<std::string> geofenceIds;
  if (auto geofences = root.optionalMember("geofences")) {
    for (std::size_t i = 0; i < geofences->array(); ++i) {
      const Node g = geofences->at(i);
      g.object({"id", "latitude", "longitude", "radius"});
      GeofenceEntry entry;
      entry.origin = g.origin();
      const Node id = g.member("id");
      entry.id = id.text();
      if (!geofenceIds.insert(entry.id).second) id.fail("\"" + entry.id + "\" is defined twice");
      entry.centre = readPoint(g);
      entry.radius = g.member("radius").number();
      s.geofences.push_back(entry);
    }
  }

  const Node recipes = root.member("recipes");
  std::set<std::string> names;
  for (std::size_t i = 0; i < recipes.array(); ++i) {
    RecipeEntry r = readRecipe(recipes.at(i), geofenceIds);
    if (!names.insert(r.name).second) recipes.at(i).member("name").fail("\"" + r.name + "\" is used twice");
    s.recipes.push_back(std::move(r));
  }
  if (s.recipes.empty()) recipes.fail("must hold at least one recipe");

  if (auto services = root.optionalMember("services")) {
    services->object({kPersonalPlacesDetectPath, kPoiDetectPath, kActivityDetectPath, kEventPath, kIdentifyPath});
    for (const auto& [path, item] : services->value().items()) {
      const Node replies = *services->optionalMember(path.c_str());
      std::vector<ServiceReply> list;
      if (replies.value().is_object()) {
        list.push_back(readReply(replies));
      } else {
        if (!replies.value().is_array()) replies.fail("must be a reply or an array of replies");
        if (replies.array() == 0) replies.fail("must hold at least one reply");
        for (std::size_t i = 0; i < replies.array(); ++i) list.push_back(readReply(replies.at(i)));
      }
      s.services[path] = std::move(list);
    }
  }

  const Node timeline = root.member("timeline");
  Time clock = s.start;
  std::optional<Time> lastArrival;
  for (std::size_t i = 0; i < timeline.array(); ++i) s.timeline.push_back(readStep(timeline.at(i), clock, lastArrival));
  s.end = clock;
  return s;
}

// "/recipes/0/cooldown" reads "recipes[0].cooldown".
std::string fieldOfPointer(const std::string& pointer) {
  std::string out;
  std::size_t pos = 0;
  while (pos < pointer.size()) {
    const std::size_t next = pointer.find('/', pos + 1);
    std::string token = pointer.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    const bool index = !token.empty() && token.find_first_not_of("0123456789") == std::string::npos;
    if (index) {
      out += "[" + token + "]";
    } else {
      out += (out.empty() ? "" : ".") + token;
    }
    pos = next == std::string::npos ? pointer.size() : next;
  }
  return out;
}

}  // namespace

ParseResult parseScenario(const std::string& text) {
  ParseResult result;
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& e) {
    // The scanner over the text up to the fault finds the value it lies in.
    const std::size_t end = e.byte > 0 ? e.byte - 1 : 0;
    const JsonLines before(std::string_view(text).substr(0, end));
    std::string what = e.what();
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 3, column 5: ...".
    if (auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
    const Origin origin{fieldOfPointer(before.lastPointer()), JsonLines::lineOfOffset(text, end)};
    result.error = ScenarioError{origin, "not valid JSON: " + what};
    return result;
  }
  const JsonLines lines(text);
  try {
    result.scenario = readScenario(Node(document, "", "", lines));
  } catch (const Fault& fault) {
    result.error = ScenarioError{fault.origin, fault.message};
  } catch (const json::exception& e) {
    result.error = ScenarioError{Origin{"", 1}, e.what()};
  }
  return result;
}

}  // namespace replay
