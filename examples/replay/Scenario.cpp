/*
 * Turns the text of a scenario into a checked Scenario, or into a list of mistakes that each carry
 * a field name and a line. parseScenario goes from a size check through a raw scan of the text and
 * the JSON parser to readScenario, which walks the document through Node objects. A Node reports a
 * mistake by throwing a Fault, and the nearest Faults::guard records it and lets reading go on
 * with the next item. Geofences are read before recipes and the start before the timeline, as the
 * later parts are checked against them. Faults are gathered in reading order and sorted by line at
 * the end.
 */
#include "Scenario.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <utility>

#include "JsonLines.h"

namespace replay {

using nlohmann::json;

std::string ScenarioError::text(const std::string& fileName) const {
  std::string line = fileName + ":" + std::to_string(origin.line) + ": ";
  if (!origin.field.empty()) line += origin.field + ": ";
  line += message;
  // The field and the message quote the file's own text, which may hold any control character:
  // written escaped, the error stays one line.
  std::string out;
  for (const char c : line) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would pass
    // the test below 0x20. As unsigned they are 0x80 or more and are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Accepts a date and time followed by "Z" or an offset such as "+01:00", and returns seconds since
// 1970 in UTC. Whatever does not fit gives nullopt, which Node::time turns into a fault.
std::optional<Time> parseTime(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int consumed = 0;
  // The widths in the format are only upper limits, so the %n count is compared too:
  // "2026-03-03T07:45:00" is 19 characters, while "2026-03-03T7:45:00" stops at 18 and is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &consumed) !=
          6 ||
      consumed != 19) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // Cutting at 19 cannot throw, because the scan has just consumed that many characters.
  const std::string zone = text.substr(19);
  int offset = 0;
  if (zone != "Z") {
    int zh = 0, zm = 0, used = 0;
    // An offset is a sign and five characters. The size test refuses trailing text, and used
    // counts from after the sign, hence 5 and not 6.
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
        std::sscanf(zone.c_str() + 1, "%2d:%2d%n", &zh, &zm, &used) != 2 || used != 5 || zh > 14 || zm > 59) {
      return std::nullopt;
    }
    // The offset is how far local time is ahead of UTC, so it is subtracted at the end:
    // 08:45:00+01:00 gives 3600 and becomes 07:45:00Z.
    offset = (zh * 3600 + zm * 60) * (zone[0] == '-' ? -1 : 1);
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC whatever the time zone of the process, and writes the
  // normalised date back into tm. The next test relies on that: 2026-02-31 comes back as day 3 of
  // March.
  const std::time_t utc = timegm(&tm);
  // timegm normalises 31 February into March; such a date is not a date.
  if (tm.tm_mday != day || tm.tm_mon != month - 1) return std::nullopt;
  return static_cast<Time>(utc - offset);
}

// A place the scenario does not give leaves its key out altogether. Starting from json::object()
// makes the reply "{}" when both are absent, where a default json value would be written as
// "null".
std::string identifyReplyBody(const Scenario& scenario) {
  json reply = json::object();
  auto put = [&](const char* key, const std::optional<StoredPlace>& place) {
    if (!place) return;
    reply[key] = {
        {"latitude", place->centre.latitude}, {"longitude", place->centre.longitude}, {"radius", place->radius}};
  };
  put("home", scenario.home);
  put("work", scenario.work);
  return reply.dump();
}

namespace {

// Thrown by Node::fail and caught by Faults::guard. It does not derive from a standard exception,
// so the handler for json::exception in parseScenario lets it pass.
struct Fault {
  Origin origin;
  std::string message;
};

// The mistakes found so far. A reader of one item runs under guard(): its first fault ends that
// item, is kept, and the reading goes on with the next item.
class Faults {
 public:
  // Called directly for a mistake that should not end the reading of its item, such as an unknown
  // field.
  void add(Fault fault) { list_.push_back(std::move(fault)); }
  template <typename Read>
  bool guard(Read&& read) {
    // Guards nest, and the innermost one takes the fault. What read() stored before it threw stays
    // stored, and callers build on this: a geofence id remains known after its radius has failed.
    // Exceptions other than Fault pass through.
    try {
      read();
      return true;
    } catch (const Fault& fault) {
      add(fault);
      return false;
    }
  }
  const std::vector<Fault>& list() const { return list_; }

 private:
  std::vector<Fault> list_;
};

// A value of the document together with its name in error lines and its pointer.
class Node {
 public:
  Node(const json& value, std::string field, std::string pointer, const JsonLines& lines, Faults& faults)
      : value_(value), field_(std::move(field)), pointer_(std::move(pointer)), lines_(lines), faults_(faults) {}

  const json& value() const { return value_; }
  Origin origin() const { return {field_, lines_.lineOf(pointer_)}; }
  // Being noreturn, it lets a function such as oneOf end in a call to fail without a return
  // statement.
  [[noreturn]] void fail(const std::string& message) const { throw Fault{origin(), message}; }

  // A value that is not an object has no members, so optionalMember on it gives nullopt and no
  // fault; readers therefore check for an object first. A member set to null does count as present
  // and goes on to fail its type check.
  bool has(const char* key) const { return value_.is_object() && value_.contains(key); }

  Node member(const char* key) const {
    // A missing member has no line of its own, so the fault is placed at the object that should
    // hold it.
    if (!has(key)) fail(std::string("missing \"") + key + "\"");
    return memberUnchecked(key);
  }
  std::optional<Node> optionalMember(const char* key) const {
    if (!has(key)) return std::nullopt;
    return memberUnchecked(key);
  }
  // Extends both names in step: element 2 of "recipes" is "recipes[2]" in messages and
  // "/recipes/2" as a pointer. The index must be below array(), since the JSON library throws its
  // own exception beyond the end, which guard does not catch.
  Node at(std::size_t index) const {
    return Node(value_.at(index), field_ + "[" + std::to_string(index) + "]", pointer_ + "/" + std::to_string(index),
                lines_, faults_);
  }

  // An unknown member is a mistake of its own: it is noted and the known ones are still read.
  const Node& object(std::initializer_list<const char*> allowed) const {
    // A wrong type ends the item, as there is nothing further to read in it. Unknown keys below
    // are only recorded, so a caller cannot tell from a normal return that the object had none.
    if (!value_.is_object()) fail("must be an object");
    for (const auto& [key, item] : value_.items()) {
      bool known = false;
      for (const char* a : allowed) known = known || key == a;
      if (!known) {
        faults_.add(Fault{memberUnchecked(key).origin(), "unknown field (expected one of " + list(allowed) + ")"});
      }
    }
    return *this;
  }
  Faults& faults() const { return faults_; }
  // Type check and size in one: loops that use it as their bound fail on a value that is not an
  // array before any element is touched.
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
    // The test looks at how the number is written: 5 passes, while 5.0 is stored as a
    // floating-point value and is refused.
    if (!value_.is_number_integer()) fail("must be a whole number");
    const auto v = value_.get<long long>();
    // Both bounds fit a 32-bit int, so the cast below loses nothing.
    if (v < -1000000000LL || v > 1000000000LL) fail("is out of range");
    return static_cast<int>(v);
  }
  double number(double low, double high) const {
    const double d = number();
    // Both ends are allowed: a latitude of exactly 90 passes.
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
  // The key must exist, which has() or the iteration in object() establishes beforehand. Members
  // of the root get no leading dot, so "start" is not shown as ".start". pointerToken keeps a key
  // that contains a slash, such as a service path, from reading as two levels of the pointer.
  Node memberUnchecked(const std::string& key) const {
    return Node(value_.at(key), field_.empty() ? key : field_ + "." + key, pointer_ + "/" + pointerToken(key), lines_,
                faults_);
  }
  static std::string list(std::initializer_list<const char*> allowed) {
    std::string out;
    for (const char* a : allowed) {
      if (!out.empty()) out += ", ";
      out += a;
    }
    return out;
  }

  // Held by reference, as are the lines and the faults: the parsed document, the JsonLines and the
  // Faults must outlive each Node made from them. parseScenario keeps all three as locals around
  // the whole reading.
  const json& value_;
  std::string field_;
  std::string pointer_;
  const JsonLines& lines_;
  Faults& faults_;
};

// At namespace scope the array behind an initializer_list lives as long as the list itself, so
// passing it to oneOf later is valid. Matching is by exact spelling, and motion samples use a
// separate lower-case list.
const std::initializer_list<const char*> kActivityTypes = {"Automotive", "Cycling", "Running",
                                                           "Stationary", "Walking", "Unknown"};
const std::initializer_list<const char*> kPoiTypes = {
    "All",     "Airport",          "Bar",        "Restaurant",      "Mall",        "Cafe",    "Gym",
    "Lodging", "PoliceDepartment", "BusStation", "DepartmentStore", "FireStation", "Stadium", "Hospital",
    "Parking", "NightClub",        "University"};

// Does not check for unknown keys, because its callers hold further members beside the
// coordinates; each of them calls object() with its full list first.
Point readPoint(const Node& node) {
  return {node.member("latitude").number(-90, 90), node.member("longitude").number(-180, 180)};
}

StoredPlace readStoredPlace(const Node& node) {
  node.object({"latitude", "longitude", "radius"});
  return {readPoint(node), node.member("radius").number(0, 1e6)};
}

// Only the coordinates are required. An optional member that is absent leaves the default that
// Reading gives it.
Reading readReading(const Node& node) {
  node.object({"latitude", "longitude", "accuracy", "speed", "course"});
  Reading r;
  r.point = readPoint(node);
  if (auto a = node.optionalMember("accuracy")) r.accuracy = a->number(0, 1e6);
  if (auto s = node.optionalMember("speed")) r.speed = s->number(-1, 1e4);
  if (auto c = node.optionalMember("course")) r.course = c->number(-1, 360);
  return r;
}

// A single object is shorthand for an array of one. There is no guard around the elements, so one
// bad reading ends the whole step: a list with a gap is not kept.
std::vector<Reading> readReadings(const Node& node) {
  std::vector<Reading> out;
  if (node.value().is_object()) {
    out.push_back(readReading(node));
    return out;
  }
  if (!node.value().is_array()) node.fail("must be a reading or an array of readings");
  if (node.array() == 0) node.fail("must hold at least one reading");
  if (node.array() > kMaxReadingsPerStep) {
    node.fail("holds " + std::to_string(node.array()) + " readings; a step holds at most " +
              std::to_string(kMaxReadingsPerStep));
  }
  for (std::size_t i = 0; i < node.array(); ++i) out.push_back(readReading(node.at(i)));
  return out;
}

// The first unknown id ends the list, with the fault placed at that element. An empty array gives
// an empty list without a fault, and repeated ids are kept as written.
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
  // The kind decides which keys are allowed, so it has to be read before object() can be called.
  // This earlier check makes a plain text say "must be an object" and not that "kind" is missing.
  if (!node.value().is_object()) node.fail("must be an object");
  c.kind = node.member("kind").oneOf(
      {"arrivedBy", "departedBy", "isFartherThanPersonalizedPlace", "isFartherThanGeofences"});
  if (c.kind == "arrivedBy" || c.kind == "departedBy") {
    node.object({"kind", "activity"});
    c.activity = node.member("activity").oneOf(kActivityTypes);
  } else if (c.kind == "isFartherThanPersonalizedPlace") {
    node.object({"kind", "place", "kilometers"});
    c.place = node.member("place").oneOf({"Home", "Work"});
    // Only a finite number is asked for here; no range is applied to the distance.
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
  // Read for each kind, though only the personalized-place and geofence exits list it as allowed.
  // For the other kinds object() has already recorded it as an unknown field, which is enough to
  // mark the recipe as not read well.
  if (auto km = node.optionalMember("kilometers")) t.kilometers = km->number();
  if (auto conditions = node.optionalMember("conditions")) {
    for (std::size_t i = 0; i < conditions->array(); ++i) {
      // Each condition has its own guard, so several bad ones are reported in one pass. A bad one
      // is left out of the trigger, which is then incomplete although no exception leaves this
      // function; readScenario notices by counting faults.
      node.faults().guard([&] { t.conditions.push_back(readCondition(conditions->at(i), geofenceIds)); });
    }
  }
  return t;
}

// Name, trigger, window and cooldown are read under separate guards, so one recipe can report a
// mistake in each. The entry is returned even then, with the failed parts at their defaults.
RecipeEntry readRecipe(const Node& node, const std::set<std::string>& geofenceIds) {
  node.object({"name", "trigger", "window", "cooldown"});
  RecipeEntry r;
  r.origin = node.origin();
  Faults& faults = node.faults();
  faults.guard([&] {
    const Node name = node.member("name");
    r.name = name.text();
    if (r.name.empty()) name.fail("must not be empty");
  });
  faults.guard([&] { r.trigger = readTrigger(node.member("trigger"), geofenceIds); });
  faults.guard([&] {
    if (auto window = node.optionalMember("window")) {
      window->object({"from", "to"});
      r.windowOrigin = window->origin();
      // The pair is built before it is assigned, so a mistake in either bound leaves the window
      // unset and not half filled.
      r.window = std::make_pair(window->member("from").integer(), window->member("to").integer());
    }
  });
  faults.guard([&] {
    if (auto cooldown = node.optionalMember("cooldown")) {
      cooldown->object({"oncePer", "unit"});
      r.cooldownOrigin = cooldown->origin();
      r.cooldown = std::make_pair(cooldown->member("oncePer").integer(),
                                  cooldown->member("unit").oneOf({"Testing", "Minutes", "Hours", "Days"}));
    }
  });
  return r;
}

// The clock of the timeline while it is read; `start` is unknown when the scenario's own start was
// a mistake, and then no span is checked.
struct TimelineClock {
  Time now = 0;
  std::optional<Time> start;
  std::optional<Time> lastArrival;
  bool spanExceeded = false;

  // Refuses a moment further from the start than a replay spans; once, as every later moment
  // would be as far.
  void checkSpan(const Node& node, Time t) {
    // The distance is taken in both directions because a motion sample may give a start before the
    // scenario's own. The flag is set before fail throws, so later moments beyond the limit pass
    // without a further fault.
    if (start && !spanExceeded && std::abs(t - *start) > kMaxSpanSeconds) {
      spanExceeded = true;
      node.fail("lies more than " + std::to_string(static_cast<int>(kMaxSpanSeconds / 86400)) +
                " days from \"start\" (a replay spans at most that)");
    }
  }
};

// A sample without a start of its own takes the time of its step. An explicit start may lie before
// or after that time: it is checked against the span but does not move the clock.
MotionSampleEntry readSample(const Node& node, Time stepTime, TimelineClock& clock) {
  node.object({"activity", "confidence", "start"});
  MotionSampleEntry s;
  s.activity = node.member("activity").oneOf({"walking", "running", "cycling", "automotive", "stationary", "unknown"});
  if (auto c = node.optionalMember("confidence")) s.confidence = c->oneOf({"Low", "Medium", "High"});
  s.start = stepTime;
  if (auto start = node.optionalMember("start")) {
    s.start = start->time();
    clock.checkSpan(*start, s.start);
  }
  return s;
}

Step readStep(const Node& node, TimelineClock& timeline) {
  // Both names refer into the shared clock, so a change survives a fault later in the same step.
  // If a step says "at" 08:00 and its "arrive" is bad, the step is dropped but the clock stays at
  // 08:00, and a following "at" 07:50 is still refused.
  Time& clock = timeline.now;
  std::optional<Time>& lastArrival = timeline.lastArrival;
  node.object({"at", "advance", "note", "arrive", "depart", "location", "significantChange", "motion"});
  Step s;
  s.origin = node.origin();
  if (node.has("at") && node.has("advance")) node.fail("give either \"at\" or \"advance\", not both");
  if (auto at = node.optionalMember("at")) {
    const Time t = at->time();
    // An equal time is allowed, so several steps can happen at the same moment.
    if (t < clock) at->fail("goes back in time (the clock is already past it)");
    timeline.checkSpan(*at, t);
    s.at = t;
    clock = t;
  }
  if (auto advance = node.optionalMember("advance")) {
    s.advance = advance->number(0, kMaxSpanSeconds);
    // The span is checked before the clock moves: an advance that is refused leaves the clock
    // where it was for the steps after it.
    timeline.checkSpan(*advance, clock + s.advance);
    clock += s.advance;
  }
  if (auto note = node.optionalMember("note")) s.note = note->text();

  int actions = 0;
  // has() yields 0 or 1, so the sum is the number of actions present. Without this check the chain
  // below would take the first one and silently ignore the rest.
  for (const char* key : {"arrive", "depart", "location", "significantChange", "motion"}) actions += node.has(key);
  if (actions > 1) node.fail("holds more than one action (arrive, depart, location, significantChange, motion)");
  if (auto arrive = node.optionalMember("arrive")) {
    s.action = Step::Action::Arrive;
    s.place = readReading(*arrive);
    lastArrival = clock;
  } else if (auto depart = node.optionalMember("depart")) {
    s.action = Step::Action::Depart;
    s.place = readReading(*depart);
    // Holds the time of the latest arrival read so far, and stays empty when the timeline departs
    // before any arrival.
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
    if (motion->array() > kMaxReadingsPerStep) {
      motion->fail("holds " + std::to_string(motion->array()) + " samples; a step holds at most " +
                   std::to_string(kMaxReadingsPerStep));
    }
    // Here clock is the time of this step and timeline is the whole TimelineClock, which the
    // sample needs for the span check.
    for (std::size_t i = 0; i < motion->array(); ++i) s.samples.push_back(readSample(motion->at(i), clock, timeline));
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
  // The body may be any JSON value and is written back as compact JSON text. A body given as a
  // text therefore keeps its quotes, and spacing from the file is not preserved.
  if (auto body = node.optionalMember("body")) r.body = body->value().dump();
  return r;
}

// A scenario as read, with what the mistakes in it leave usable.
struct ReadScenario {
  Scenario scenario;
  bool started = false;
  std::vector<bool> recipeReadWell;  // beside scenario.recipes
};

// Reads section by section, each under its own guard, so a mistake in one does not hide those in
// the next. It returns normally even with faults recorded; only a root that is not an object makes
// it throw a Fault.
ReadScenario readScenario(const Node& root) {
  root.object({"start", "timeZone", "home", "work", "geofences", "recipes", "services", "timeline", "track"});
  Faults& faults = root.faults();
  ReadScenario read;
  Scenario& s = read.scenario;
  const bool started = faults.guard([&] { s.start = root.member("start").time(); });
  read.started = started;
  faults.guard([&] {
    if (auto zone = root.optionalMember("timeZone")) {
      s.timeZone = zone->text();
      std::error_code ec;
      // "UTC" is accepted without looking at the disk, and ".." is refused so that the name stays
      // below the zoneinfo directory. The overload with an error code is needed because a
      // filesystem exception would not be caught by guard. An empty name leads to the directory
      // itself, which is not a regular file, and is refused.
      if (s.timeZone != "UTC" && (s.timeZone.find("..") != std::string::npos ||
                                  !std::filesystem::is_regular_file("/usr/share/zoneinfo/" + s.timeZone, ec))) {
        zone->fail("\"" + s.timeZone + "\" is not a time zone of this system (/usr/share/zoneinfo)");
      }
    }
  });
  faults.guard([&] {
    if (auto home = root.optionalMember("home")) s.home = readStoredPlace(*home);
  });
  faults.guard([&] {
    if (auto track = root.optionalMember("track")) {
      s.trackOrigin = track->origin();
      s.track = track->text();
      if (s.track.empty()) track->fail("must name a GPX file");
    }
  });
  faults.guard([&] {
    if (auto work = root.optionalMember("work")) s.work = readStoredPlace(*work);
  });

  // An id is known once read, even when the rest of its geofence is a mistake: the recipes that
  // name it are not mistaken too.
  std::set<std::string> geofenceIds;
  faults.guard([&] {
    auto geofences = root.optionalMember("geofences");
    if (!geofences) return;
    for (std::size_t i = 0; i < geofences->array(); ++i) {
      faults.guard([&] {
        const Node g = geofences->at(i);
        g.object({"id", "latitude", "longitude", "radius"});
        GeofenceEntry entry;
        entry.origin = g.origin();
        const Node id = g.member("id");
        entry.id = id.text();
        // The id is registered before the centre and radius are read, while the entry joins
        // s.geofences only when whole. An id in the set but not in the list thus marks a geofence
        // that failed, which namesOnlyGeofencesRead looks for later. Of two geofences with the
        // same id the first is kept.
        if (!geofenceIds.insert(entry.id).second) id.fail("\"" + entry.id + "\" is defined twice");
        entry.centre = readPoint(g);
        entry.radius = g.member("radius").number();
        s.geofences.push_back(entry);
      });
    }
  });

  faults.guard([&] {
    const Node recipes = root.member("recipes");
    std::set<std::string> names;
    for (std::size_t i = 0; i < recipes.array(); ++i) {
      faults.guard([&] {
        // readRecipe catches its own faults and unknown fields do not throw, so a normal return
        // proves nothing. Comparing the number of faults before and after shows whether this
        // recipe caused one.
        const std::size_t faultsBefore = faults.list().size();
        RecipeEntry r = readRecipe(recipes.at(i), geofenceIds);
        // An empty name has already been reported, and two such recipes should not be called
        // duplicates as well. A true duplicate throws here, before either push, so recipes and
        // recipeReadWell keep matching indexes.
        if (!r.name.empty() && !names.insert(r.name).second) {
          recipes.at(i).member("name").fail("\"" + r.name + "\" is used twice");
        }
        s.recipes.push_back(std::move(r));
        read.recipeReadWell.push_back(faults.list().size() == faultsBefore);
      });
    }
    if (recipes.array() == 0) recipes.fail("must hold at least one recipe");
  });

  faults.guard([&] {
    auto services = root.optionalMember("services");
    if (!services) return;
    services->object({kPersonalPlacesDetectPath, kPoiDetectPath, kActivityDetectPath, kEventPath, kIdentifyPath});
    for (const auto& item : services->value().items()) {
      const std::string path = item.key();
      faults.guard([&] {
        const Node replies = *services->optionalMember(path.c_str());
        std::vector<ServiceReply> list;
        if (replies.value().is_object()) {
          list.push_back(readReply(replies));
        } else {
          if (!replies.value().is_array()) replies.fail("must be a reply or an array of replies");
          if (replies.array() == 0) replies.fail("must hold at least one reply");
          for (std::size_t i = 0; i < replies.array(); ++i) list.push_back(readReply(replies.at(i)));
        }
        // Stored only once the whole list is read: one bad reply leaves this path without its
        // list, while the other paths are unaffected.
        s.services[path] = std::move(list);
      });
    }
  });

  TimelineClock clock;
  // Without a start, no time of the timeline is too early or too far.
  clock.now = started ? s.start : -std::numeric_limits<Time>::infinity();
  if (started) clock.start = s.start;
  faults.guard([&] {
    const Node timeline = root.member("timeline");
    // An oversized timeline is refused before any step is read, so it yields one fault and the
    // clock stays at the start.
    if (timeline.array() > kMaxSteps) {
      timeline.fail("holds " + std::to_string(timeline.array()) + " steps; a replay plays at most " +
                    std::to_string(kMaxSteps));
    }
    for (std::size_t i = 0; i < timeline.array(); ++i) {
      faults.guard([&] { s.timeline.push_back(readStep(timeline.at(i), clock)); });
    }
  });
  s.end = started ? std::max(clock.now, s.start) : 0;
  if (!s.track.empty()) {
    // The track is where the device was: positions written by hand beside it would contradict it.
    for (std::size_t i = 0; i < s.timeline.size(); ++i) {
      const Step::Action a = s.timeline[i].action;
      if (a == Step::Action::Arrive || a == Step::Action::Depart || a == Step::Action::Locations ||
          a == Step::Action::SignificantChanges) {
        // Added and not thrown, so each offending step gets its own line.
        faults.add(Fault{s.timeline[i].origin,
                         "a scenario with a \"track\" takes its positions from the track: only \"motion\", "
                         "\"note\", \"at\" and \"advance\" may stand beside it"});
      }
    }
  }
  return read;
}

// Whether every geofence a recipe names was read whole.
bool namesOnlyGeofencesRead(const RecipeEntry& recipe, const std::set<std::string>& read) {
  auto allRead = [&](const std::vector<std::string>& ids) {
    return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return read.count(id) > 0; });
  };
  return allRead(recipe.trigger.geofences) &&
         std::all_of(recipe.trigger.conditions.begin(), recipe.trigger.conditions.end(),
                     [&](const ConditionEntry& c) { return allRead(c.geofences); });
}

// "/recipes/0/cooldown" reads "recipes[0].cooldown".
std::string fieldOfPointer(const std::string& pointer) {
  std::string out;
  std::size_t pos = 0;
  while (pos < pointer.size()) {
    const std::size_t next = pointer.find('/', pos + 1);
    std::string token = pointer.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    // A token made only of digits is taken as an array index, which also applies to an object key
    // such as "7".
    const bool index = !token.empty() && token.find_first_not_of("0123456789") == std::string::npos;
    if (index) {
      out += "[" + token + "]";
    } else {
      // Undoes the JSON Pointer escapes, "~1" for a slash and "~0" for a tilde. Stepping past each
      // replaced character matters: "~01" becomes "~1" and is not decoded a second time into a
      // slash.
      for (std::size_t at = 0; (at = token.find('~', at)) != std::string::npos; ++at) {
        token.replace(at, 2, token.compare(at, 2, "~1") == 0 ? "/" : "~");
      }
      out += (out.empty() ? "" : ".") + token;
    }
    pos = next == std::string::npos ? pointer.size() : next;
  }
  return out;
}

// What nlohmann's reader would not survive or would throw on past its parse errors: nesting
// deeper than kMaxNesting (its recursion) and a number beyond the double range (an out-of-range
// exception). Found in one pass over the text; brackets and digits inside strings do not count.
struct Hazard {
  std::size_t offset = 0;
  std::string message;
  // Tells parseScenario to shorten the field name with outerPointer; a number fault keeps its full
  // one.
  bool nesting = false;
};

// Returns the first hazard in the text and judges nothing else: malformed input passes through for
// the JSON parser to report.
std::optional<Hazard> findHazard(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Exactly kMaxNesting open brackets are accepted; the offset is that of the first one
      // beyond.
      if (++depth > kMaxNesting) {
        return Hazard{i, "nested deeper than " + std::to_string(kMaxNesting) + " levels", true};
      }
    } else if (c == ']' || c == '}') {
      // A surplus closing bracket must not wrap the unsigned depth round to a huge value, which
      // would make the next opening one look too deep.
      if (depth > 0) --depth;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i;
      while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                   text[end] == '+' || text[end] == '.' || text[end] == 'e' || text[end] == 'E')) {
        ++end;
      }
      const std::string token(text.substr(i, end - i));
      // strtod sets errno on a range error but does not clear it on success, so an old value would
      // be mistaken for this number's.
      errno = 0;
      const double value = std::strtod(token.c_str(), nullptr);
      // ERANGE is also reported for numbers too small to represent. 1e400 gives infinity and is
      // refused, while 1e-400 gives a value near zero and is let through.
      if (errno == ERANGE && std::isinf(value)) {
        const std::string shown = token.size() > 24 ? token.substr(0, 21) + "..." : token;
        return Hazard{i, "the number " + shown + " lies beyond the range of a double (about 1.8e308)"};
      }
      // The loop's own increment then lands on the first character after the number. The character
      // that led here belongs to the token, so end is greater than i and the scan moves forward.
      i = end - 1;
    }
  }
  return std::nullopt;
}

// The member a nesting fault lies in: its pointer cut to the depth a scenario's own fields have,
// without the array levels at its end, so a thousand levels read "services./place/detect[1].body".
std::string outerPointer(const std::string& pointer) {
  constexpr int kFieldDepth = 6;
  std::size_t end = 0;
  // Keeps at most six tokens; the loop after it strips trailing indexes.
  // "/services/~1place~1detect/1/body/0/0/0" is cut after the second 0 and then loses both, ending
  // at "body". A document that is nothing but nested arrays ends up with an empty pointer.
  for (int tokens = 0; tokens < kFieldDepth && end < pointer.size(); ++tokens) {
    const std::size_t next = pointer.find('/', end + 1);
    end = next == std::string::npos ? pointer.size() : next;
  }
  std::string out = pointer.substr(0, end);
  for (;;) {
    const std::size_t slash = out.rfind('/');
    if (slash == std::string::npos || out.find_first_not_of("0123456789", slash + 1) != std::string::npos) break;
    out.erase(slash);
  }
  return out;
}

// Works on text that may not parse, so the field comes from scanning just the part before the
// offset, while the line is counted in the full text.
ScenarioError errorAtOffset(const std::string& text, std::size_t offset, const std::string& message,
                            bool outer = false) {
  // The scanner over the text up to the fault finds the value it lies in.
  const JsonLines before(std::string_view(text).substr(0, offset));
  const std::string pointer = outer ? outerPointer(before.lastPointer()) : before.lastPointer();
  return ScenarioError{Origin{fieldOfPointer(pointer), JsonLines::lineOfOffset(text, offset)}, message};
}

}  // namespace

// On success only scenario is set. On mistakes in a readable document, errors is filled and
// readWell holds what is usable; text that is too large, hazardous or not JSON gives a single
// error and no readWell.
ParseResult parseScenario(const std::string& text) {
  ParseResult result;
  auto refuse = [&](ScenarioError error) {
    result.error = error;
    result.errors = {std::move(error)};
    return result;
  };
  if (text.size() > kMaxScenarioBytes) {
    return refuse(ScenarioError{Origin{"", 1}, "is larger than " + std::to_string(kMaxScenarioBytes >> 20) +
                                                   " MiB (a scenario holds at most that)"});
  }
  // Has to come before json::parse, which would already have recursed through the nesting that
  // this scan limits.
  if (auto hazard = findHazard(text)) {
    return refuse(errorAtOffset(text, hazard->offset, "not valid JSON: " + hazard->message, hazard->nesting));
  }
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 3, column 5: ...".
    if (auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
    // The parser counts bytes from 1 and the offset starts at 0, hence the subtraction; a count of
    // 0 must not wrap round.
    return refuse(errorAtOffset(text, e.byte > 0 ? e.byte - 1 : 0, "not valid JSON: " + what));
  } catch (const json::exception& e) {
    return refuse(ScenarioError{Origin{"", 1}, std::string("not valid JSON: ") + e.what()});
  }
  const JsonLines lines(text);
  Faults faults;
  std::optional<ReadScenario> read;
  // A Fault that escapes readScenario ends here and leaves read empty, as does an exception from
  // the JSON library. Either way at least one fault has been recorded by then.
  faults.guard([&] {
    try {
      read = readScenario(Node(document, "", "", lines, faults));
    } catch (const json::exception& e) {
      faults.add(Fault{Origin{"", 1}, e.what()});
    }
  });
  std::vector<Fault> found = faults.list();
  // Sections are read in a fixed order that need not be that of the file. The stable sort puts the
  // faults in file order and keeps those on one line as they were found.
  std::stable_sort(found.begin(), found.end(),
                   [](const Fault& a, const Fault& b) { return a.origin.line < b.origin.line; });
  for (const Fault& fault : found) {
    // Tested before adding, so moreErrors is set only when there really is a fault beyond the
    // limit, not when the count exactly reaches it.
    if (result.errors.size() == kMaxScenarioErrors) {
      result.moreErrors = true;
      break;
    }
    result.errors.push_back(ScenarioError{fault.origin, fault.message});
  }
  if (!read) return result;
  if (!result.errors.empty()) {
    result.error = result.errors.front();
    Scenario& partial = result.readWell.emplace(std::move(read->scenario));
    // Marks the start as unknown. The default would look like a real time, whereas NaN compares
    // unequal even to itself.
    if (!read->started) partial.start = std::numeric_limits<Time>::quiet_NaN();
    std::set<std::string> geofences;
    for (const auto& g : partial.geofences) geofences.insert(g.id);
    std::vector<RecipeEntry> recipes;
    for (std::size_t i = 0; i < partial.recipes.size(); ++i) {
      // The index pairs each recipe with its flag, so filtering must go into a separate list. A
      // recipe can be read without a fault and still be dropped here, when a geofence it names was
      // not read whole.
      if (read->recipeReadWell[i] && namesOnlyGeofencesRead(partial.recipes[i], geofences)) {
        recipes.push_back(std::move(partial.recipes[i]));
      }
    }
    partial.recipes = std::move(recipes);
    return result;
  }
  result.scenario = std::move(read->scenario);
  return result;
}

// Merges the mistakes of the file with the recipes refused by the builders, in line order, and
// puts the mistake of the track last under the track's own name. On equal lines the file's
// mistakes come first, because the refusals are appended before a stable sort.
std::vector<std::string> mistakeLines(std::vector<ScenarioError> inFile, bool moreInFile,
                                      const std::vector<ScenarioError>& refusals,
                                      const std::optional<ScenarioError>& inTrack, const std::string& fileName,
                                      const std::string& trackName) {
  inFile.insert(inFile.end(), refusals.begin(), refusals.end());
  std::stable_sort(inFile.begin(), inFile.end(),
                   [](const ScenarioError& a, const ScenarioError& b) { return a.origin.line < b.origin.line; });
  std::vector<std::string> lines;
  for (const auto& error : inFile) lines.push_back(error.text(fileName));
  if (inTrack) lines.push_back(inTrack->text(trackName));
  // Must be worked out before the resize, which hides the surplus. The track's line counts too, so
  // it is the one cut when the others already fill the limit. The closing notice comes on top of
  // the limit.
  const bool more = moreInFile || lines.size() > kMaxScenarioErrors;
  if (lines.size() > kMaxScenarioErrors) lines.resize(kMaxScenarioErrors);
  if (more) {
    lines.push_back(fileName + ": more mistakes follow; only the first " + std::to_string(kMaxScenarioErrors) +
                    " are listed");
  }
  return lines;
}

}  // namespace replay
