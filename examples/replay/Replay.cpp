/*
 * Plays a scenario against the kelto library inside a simulated world, prints each fire as it is
 * delivered and then reports on the day. A run sets the time zone, starts the local services,
 * builds the recipes, registers them with one printing delegate and walks the timeline, feeding
 * recorded track fixes on the way. Afterwards the uploaded and left-over event records feed the
 * quiet reasons, the summary and the map. The delegate and the run write to the same stream, so
 * both take one mutex around their output. Checking a scenario uses the same recipe builder but
 * plays nothing.
 */
#include "Replay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

#include "EventSummary.h"
#include "GeoJson.h"
#include "LocalTime.h"
#include "ServicePlayer.h"
#include "kelto/ActivityType.h"
#include "kelto/Cooldown.h"
#include "kelto/CustomGeofence.h"
#include "kelto/FireTrigger.h"
#include "kelto/FixStreamLocationPlatform.h"
#include "kelto/KeltoSdk.h"
#include "kelto/KeltoSdkError.h"
#include "kelto/PersonalizedPlace.h"
#include "kelto/PoiPlace.h"
#include "kelto/PoiType.h"
#include "kelto/Recipe.h"
#include "kelto/RecipeFiredDelegate.h"
#include "kelto/TimeWindow.h"
#include "kelto/UsersActivity.h"
#include "kelto/UsersLocation.h"
#include "kelto/testing/SimWorld.h"
#if __has_include("kelto/Version.h")
#include "kelto/Version.h"
// libraryVersion chooses between the library's own version function and the build's stated text by
// this macro, so the file still compiles against a library that lacks the header.
#define KELTO_REPLAY_HAS_VERSION_HEADER 1
#endif

namespace replay {

namespace fs = std::filesystem;
using kelto::platform::SimWorld;

namespace {

std::string number(double d) {
  char buffer[32];
  // Ten significant digits with trailing zeros dropped: 48.20817430 prints as 48.2081743 and 0.5
  // as 0.5. The longest result, with sign, point and exponent, stays well under the 32 characters.
  std::snprintf(buffer, sizeof buffer, "%.10g", d);
  return buffer;
}

std::string placeText(const kelto::Place& place) {
  std::string text = place.description();
  // The pointer form of dynamic_cast gives null for a place of another class, so only a point of
  // interest with a name gets the quoted part. A full result looks like: description "Corner"
  // (48.2, 16.37).
  if (const auto* poi = dynamic_cast<const kelto::PoiPlace*>(&place); poi && !poi->name().empty()) {
    text += " \"" + poi->name() + "\"";
  }
  if (place.location()) {
    text += " (" + number(place.location()->latitude()) + ", " + number(place.location()->longitude()) + ")";
  }
  return text;
}

// Prints every delegate call as it arrives on the main queue.
class PrintingDelegate final : public kelto::RecipeFiredDelegate {
 public:
  // The stream, the mutex and the clock are kept as references, so they have to outlive every call
  // that reaches this delegate.
  PrintingDelegate(std::ostream& out, std::mutex& outMutex, const LocalTime& clock)
      : out_(out), outMutex_(outMutex), clock_(clock) {}

  void recipeFired(const std::shared_ptr<kelto::RecipeFiredArgs>& args) override {
    // A call without arguments is dropped whole: it prints nothing and does not count in calls().
    if (!args) return;
    std::string line = clock_.text(args->timestamp()) + "  fired " + (args->recipe() ? args->recipe()->name() : "?") +
                       " (" + kelto::description(args->confidenceLevel()) + ")";
    std::string places;
    for (const auto& trigger : args->triggersFired()) {
      if (!trigger) continue;
      for (const auto& place : trigger->places()) {
        if (!place) continue;
        // The first place is led by a colon and later ones by a semicolon, across all triggers, so
        // two places read ": A; B" after the confidence level.
        places += (places.empty() ? ": " : "; ") + placeText(*place);
      }
    }
    line += places;
    // Where it fired: the first place that has a position.
    FireMark mark{args->timestamp(), args->recipe() ? args->recipe()->name() : "?",
                  kelto::description(args->confidenceLevel()), places.empty() ? "" : places.substr(2), std::nullopt};
    for (const auto& trigger : args->triggersFired()) {
      if (!trigger) continue;
      for (const auto& place : trigger->places()) {
        // Once a point is set the remaining places are passed over, so the order of the triggers
        // and their places decides which position the map shows.
        if (!mark.point && place && place->location()) {
          mark.point = Point{place->location()->latitude(), place->location()->longitude()};
        }
      }
    }
    // Taken only after the text is complete, so the formatting above does not hold up other
    // writers. The line, the count and the mark change under one lock, which keeps calls() and the
    // size of fires() in step for readers on other threads.
    std::lock_guard<std::mutex> lock(outMutex_);
    out_ << line << "\n" << std::flush;
    ++calls_;
    fires_.push_back(std::move(mark));
  }

  int calls() const {
    std::lock_guard<std::mutex> lock(outMutex_);
    return calls_;
  }
  // Returns a copy made under the lock, so the caller can go through it while further calls
  // arrive. As calls() does, it locks the output mutex itself and must not be called by a thread
  // that already holds it.
  std::vector<FireMark> fires() const {
    std::lock_guard<std::mutex> lock(outMutex_);
    return fires_;
  }

 private:
  std::ostream& out_;
  std::mutex& outMutex_;
  const LocalTime& clock_;
  int calls_ = 0;
  std::vector<FireMark> fires_;
};

// Finds the type by trying raw values -1 to 16 and comparing the library's own description with
// the name, so the match is exact and case counts. A raw value without a type is skipped. A type
// numbered beyond this range would not be found, so the bounds must follow the library.
std::optional<kelto::PoiType> poiTypeNamed(const std::string& name) {
  for (int raw = -1; raw <= 16; ++raw) {
    const auto type = kelto::poiTypeFromRawValue(raw);
    if (type && kelto::description(*type) == name) return type;
  }
  return std::nullopt;
}

// The same search as poiTypeNamed, over raw values 1 to 6.
std::optional<kelto::ActivityType> activityTypeNamed(const std::string& name) {
  for (int raw = 1; raw <= 6; ++raw) {
    const auto type = kelto::activityTypeFromRawValue(raw);
    if (type && kelto::description(*type) == name) return type;
  }
  return std::nullopt;
}

std::optional<kelto::PersonalizedPlaceType> placeTypeNamed(const std::string& name) {
  return kelto::parsePersonalizedPlaceType(name);
}

// Set whenever RecipeBuilder::build returns null; buildRecipes reads it without a check, so every
// new path that returns null must fill it first.
struct BuildFault {
  Origin origin;
  std::string message;
};

// Turns the scenario's recipes into the library's objects through its builders; a refusal
// carries the builder's own message and the line of what it refused.
class RecipeBuilder {
 public:
  // Each geofence becomes one library object, shared by every recipe that names it. If an id came
  // twice, the later entry would replace the earlier one.
  explicit RecipeBuilder(const Scenario& scenario) {
    for (const auto& g : scenario.geofences) {
      geofences_[g.id] = std::make_shared<kelto::CustomGeofence>(g.centre.latitude, g.centre.longitude, g.radius, g.id);
    }
  }

  // Builds in the order conditions, trigger, window, cooldown and stops at the first refusal, so a
  // recipe reports one fault at a time even if several of its parts are wrong. The conditions come
  // first because the trigger's builder takes them as an argument.
  std::shared_ptr<kelto::Recipe> build(const RecipeEntry& entry, std::optional<BuildFault>& fault) const {
    std::vector<std::shared_ptr<kelto::ConditionalElement>> conditions;
    for (const auto& c : entry.trigger.conditions) {
      auto condition = buildCondition(c, fault);
      if (!condition) return nullptr;
      conditions.push_back(std::move(condition));
    }
    auto trigger = buildTrigger(entry.trigger, conditions, fault);
    if (!trigger) return nullptr;

    // Stays null when the scenario gives no window, and the recipe is then created with a null
    // window; the cooldown below works the same way.
    std::shared_ptr<kelto::TimeWindow> window;
    if (entry.window) {
      kelto::KeltoSdkErrorPointer error;
      window = kelto::TimeWindow::create(entry.window->first, entry.window->second, &error);
      if (!window) return refuse(entry.windowOrigin, error, fault);
    }
    std::shared_ptr<kelto::Cooldown> cooldown;
    if (entry.cooldown) {
      kelto::KeltoSdkErrorPointer error;
      cooldown = kelto::Cooldown::create(entry.cooldown->first, unitNamed(entry.cooldown->second), &error);
      if (!cooldown) return refuse(entry.cooldownOrigin, error, fault);
    }
    return std::make_shared<kelto::Recipe>(entry.name, trigger, window, cooldown);
  }

 private:
  // Any name other than the three tested here, "Minutes" included, gives minutes, so a misspelt
  // unit is not noticed at this point.
  static kelto::CooldownTimeUnit unitNamed(const std::string& name) {
    if (name == "Testing") return kelto::CooldownTimeUnit::Testing;
    if (name == "Hours") return kelto::CooldownTimeUnit::Hours;
    if (name == "Days") return kelto::CooldownTimeUnit::Days;
    return kelto::CooldownTimeUnit::Minutes;
  }

  // Returning nullptr_t lets one helper serve functions with different shared_ptr results: each
  // can write "return refuse(...)" and hand back its own null pointer. The fixed text is used when
  // the builder left no error object.
  static std::nullptr_t refuse(const Origin& origin, const kelto::KeltoSdkErrorPointer& error,
                               std::optional<BuildFault>& fault) {
    fault = BuildFault{origin, error.error() ? error.error()->message() : "refused by the library"};
    return nullptr;
  }

  // A name the reader accepted but this library does not know.
  static std::nullptr_t unknown(const Origin& origin, const std::string& what, std::optional<BuildFault>& fault) {
    fault = BuildFault{origin, "the library knows no " + what};
    return nullptr;
  }

  std::vector<std::shared_ptr<kelto::CustomGeofence>> geofencesNamed(const std::vector<std::string>& ids) const {
    std::vector<std::shared_ptr<kelto::CustomGeofence>> out;
    // at() throws std::out_of_range for an id that no geofence of the scenario has, so the ids
    // must have been matched against the geofences before a recipe is built.
    for (const auto& id : ids) out.push_back(geofences_.at(id));
    return out;
  }

  std::shared_ptr<kelto::ConditionalElement> buildCondition(const ConditionEntry& c,
                                                            std::optional<BuildFault>& fault) const {
    kelto::KeltoSdkErrorPointer error;
    std::shared_ptr<kelto::ConditionalElement> condition;
    // Both names are looked up whatever the kind is. A failed lookup matters only in the branch
    // that uses the value, so an arrivedBy condition is not refused over its place.
    const auto activity = activityTypeNamed(c.activity);
    const auto place = placeTypeNamed(c.place);
    if (c.kind == "arrivedBy" || c.kind == "departedBy") {
      if (!activity) return unknown(c.origin, "activity \"" + c.activity + "\"", fault);
      condition = c.kind == "arrivedBy" ? kelto::UsersActivity::arrivedBy(*activity, &error)
                                        : kelto::UsersActivity::departedBy(*activity, &error);
    } else if (c.kind == "isFartherThanPersonalizedPlace") {
      if (!place) return unknown(c.origin, "place \"" + c.place + "\"", fault);
      condition = kelto::UsersLocation::isFartherThanPersonalizedPlace(*place, c.kilometers, &error);
    } else {
      // Every kind not matched above ends here and is read as a distance from geofences; a new
      // condition kind needs its own branch before this one.
      condition = kelto::UsersLocation::isFartherThanGeofences(geofencesNamed(c.geofences), c.kilometers, &error);
    }
    if (!condition) return refuse(c.origin, error, fault);
    return condition;
  }

  std::shared_ptr<kelto::Trigger> buildTrigger(
      const TriggerEntry& t, const std::vector<std::shared_ptr<kelto::ConditionalElement>>& conditions,
      std::optional<BuildFault>& fault) const {
    kelto::KeltoSdkErrorPointer error;
    std::shared_ptr<kelto::Trigger> trigger;
    // As in buildCondition, a lookup that finds nothing is a fault only for the kinds that use it.
    const auto poiType = poiTypeNamed(t.poiType);
    const auto place = placeTypeNamed(t.place);
    if (t.kind == "whenEntersPoi" || t.kind == "whenExitsPoi") {
      if (!poiType) return unknown(t.origin, "point-of-interest type \"" + t.poiType + "\"", fault);
      trigger = t.kind == "whenEntersPoi" ? kelto::FireTrigger::whenEntersPoi(*poiType, conditions, &error)
                                          : kelto::FireTrigger::whenExitsPoi(*poiType, conditions, &error);
    } else if (t.kind == "whenEntersPersonalizedPlace" || t.kind == "whenExitsPersonalizedPlace") {
      if (!place) return unknown(t.origin, "place \"" + t.place + "\"", fault);
      trigger = t.kind == "whenEntersPersonalizedPlace"
                    ? kelto::FireTrigger::whenEntersPersonalizedPlace(*place, conditions, &error)
                    : kelto::FireTrigger::whenExitsPersonalizedPlace(*place, t.kilometers, conditions, &error);
    } else if (t.kind == "whenEntersGeofences") {
      trigger = kelto::FireTrigger::whenEntersGeofences(geofencesNamed(t.geofences), conditions, &error);
    } else {
      // The distance is optional: without it the trigger is a plain exit, with it the exit counts
      // as being farther than that many kilometres. Every kind not named above falls into this
      // branch.
      trigger = kelto::FireTrigger::whenExitsGeofences(geofencesNamed(t.geofences), t.kilometers, conditions, &error);
    }
    if (!trigger) return refuse(t.origin, error, fault);
    return trigger;
  }

  std::map<std::string, std::shared_ptr<kelto::CustomGeofence>> geofences_;
};

kelto::PlatformPosition position(const Reading& r, Time at) {
  kelto::PlatformPosition p;
  p.coordinate = {r.point.latitude, r.point.longitude};
  // The caller's time is used, so all readings of one step carry the same timestamp.
  p.timestamp = at;
  p.horizontalAccuracy = r.accuracy;
  p.speed = r.speed;
  p.course = r.course;
  return p;
}

kelto::MotionActivitySample sample(const MotionSampleEntry& s) {
  kelto::MotionActivitySample m;
  m.startDate = s.start;
  // Any confidence other than "Low" or "Medium" becomes High.
  m.confidence = s.confidence == "Low"      ? kelto::MotionActivityConfidence::Low
                 : s.confidence == "Medium" ? kelto::MotionActivityConfidence::Medium
                                            : kelto::MotionActivityConfidence::High;
  // The flags come from comparing one name, so at most one of them is true; an activity spelt
  // otherwise leaves all six false.
  m.walking = s.activity == "walking";
  m.running = s.activity == "running";
  m.cycling = s.activity == "cycling";
  m.automotive = s.activity == "automotive";
  m.stationary = s.activity == "stationary";
  m.unknown = s.activity == "unknown";
  m.context = "replay";
  return m;
}

// What the timeline played, for the quiet reasons and the map.
struct PlayedDay {
  std::vector<EventMoment> moments;
  DayMap map;

  // Adds the same time and point to the map's track and to the moments, so the line on the map
  // passes through each visit that the quiet reasons speak of.
  void visit(const Step& step, Time now) {
    const Point point = step.place.point;
    map.track.push_back({now, point});
    moments.push_back({now, step.action, point});
  }
};

// False when the library did not settle afterwards.
bool play(const Step& step, SimWorld& world, std::vector<kelto::MotionActivitySample>& history, PlayedDay& day) {
  // Read once, before anything is injected, so the moment kept for the quiet reasons has exactly
  // the time the library is given. quietReasons counts a fire from that time on, up to the next
  // moment.
  const Time now = world.now();
  auto& location = world.location();
  switch (step.action) {
    case Step::Action::None: break;
    case Step::Action::Arrive:
      day.visit(step, now);
      location.injectVisit({step.place.point.latitude, step.place.point.longitude}, step.place.accuracy, now);
      break;
    case Step::Action::Depart:
      day.visit(step, now);
      // A departure gives both ends of the stay: the arrival if the scenario knows it, else the
      // library's distant past, and the present moment as the departure.
      location.injectVisit({step.place.point.latitude, step.place.point.longitude}, step.place.accuracy,
                           step.arrivedAt.value_or(kelto::kDistantPast), now);
      break;
    case Step::Action::Locations:
    case Step::Action::SignificantChanges: {
      std::vector<kelto::PlatformPosition> batch;
      for (const auto& r : step.readings) {
        batch.push_back(position(r, now));
        day.map.track.push_back({now, r.point});
      }
      if (step.action == Step::Action::SignificantChanges) {
        // The last reading stands for the whole batch as the position of the event, so the step
        // must have at least one reading: back() on an empty list is undefined.
        day.moments.push_back({now, step.action, step.readings.back().point});
      }
      if (step.action == Step::Action::Locations) {
        location.injectLocations(std::move(batch));
      } else {
        location.injectSignificantChanges(std::move(batch));
      }
      break;
    }
    case Step::Action::Motion:
      // The history belongs to the caller and grows over the whole run. setHistory is handed
      // everything so far, so samples from earlier steps stay in the list it gets.
      for (const auto& s : step.samples) history.push_back(sample(s));
      world.motion().setHistory(history);
      break;
  }
  // Runs for a step without an action too, so whatever fell due while the clock moved to this step
  // gets its chance to finish before the next one.
  return world.runUntilIdle();
}

// Below 10240 the exact byte count is shown. From there on, whole division by 102 gives tenths of
// a kB: 20480 / 102 is 200, printed as 20 kB, and 15000 / 102 is 147, printed as 14.7 kB.
std::string sizeText(std::uintmax_t bytes) {
  if (bytes < 10 * 1024) return std::to_string(bytes) + " bytes";
  return number(static_cast<double>(bytes / 102) / 10.0) + " kB";
}

void printSummary(std::ostream& out, int delegateCalls, const ServicePlayer& services, const SimWorld& world) {
  const auto received = services.received();
  RecordCounts main;
  std::map<std::string, std::pair<int, int>> requests;  // path -> (requests, answered 200)
  for (const auto& r : received) {
    // A path seen for the first time starts at zero for both counts, and the bindings are
    // references, so the increments below change the map entry itself.
    auto& [count, ok] = requests[r.path];
    ++count;
    ok += r.status == 200;
    // The collection service gets each event file unchanged; a file it accepted is removed.
    if (r.path == kEventPath && r.status == 200) main.addLines(r.body);
  }
  const std::string documents = world.documentsDirectory();
  // Only bodies answered 200 were added above, so a file still on disk after a refused upload
  // counts once, from here.
  const RecordCounts leftInLogs = countRecordsInDirectory(documents + "/logs");
  for (const auto& [type, count] : leftInLogs.byType) main.byType[type] += count;
  main.unreadable += leftInLogs.unreadable;
  const RecordCounts personal = countRecordsInDirectory(documents + "/personalized_logs");

  out << "\nSummary\n";
  out << "  delegate calls: " << delegateCalls << "\n";
  out << "  event records in the event files (those uploaded to /event and those still in logs/): " << main.total()
      << "\n";
  for (const auto& [type, count] : main.byType) out << "    " << type << ": " << count << "\n";
  if (main.unreadable) out << "    unreadable lines: " << main.unreadable << "\n";
  out << "  personal-place records left in personalized_logs/: " << personal.total() << "\n";
  for (const auto& [type, count] : personal.byType) out << "    " << type << ": " << count << "\n";
  out << "  requests received by the services:\n";
  // The fixed list sets the printed order and shows a path that got no request as 0. A request to
  // a path outside the list is counted in the map but not printed.
  for (const char* path : {kEventPath, kIdentifyPath, kPersonalPlacesDetectPath, kPoiDetectPath, kActivityDetectPath}) {
    const auto it = requests.find(path);
    const auto [count, ok] = it == requests.end() ? std::pair<int, int>{0, 0} : it->second;
    out << "    " << path << ": " << count;
    if (count != ok) out << " (" << ok << " answered 200)";
    out << "\n";
  }
  out << "  files left on disk in the data directory:\n";
  // Files are grouped by the folder that directly holds them, so a folder's total leaves out its
  // subfolders, which get lines of their own. The map's order prints the folders sorted by path.
  std::map<std::string, std::pair<int, std::uintmax_t>> byFolder;
  for (const auto& f : filesUnder(world.dataDirectory())) {
    auto& [count, bytes] = byFolder[fs::path(f.path).parent_path().string()];
    ++count;
    bytes += f.size;
  }
  for (const auto& [folder, entry] : byFolder) {
    out << "    " << (folder.empty() ? "." : folder) << "/: " << entry.first
        << (entry.first == 1 ? " file, " : " files, ") << sizeText(entry.second) << "\n";
  }
}

// Builds every recipe; a refusal of the library's builders is a mistake of the file, and all of
// them are returned at once.
std::vector<ScenarioError> buildRecipes(const Scenario& scenario,
                                        std::vector<std::shared_ptr<kelto::Recipe>>& recipes) {
  const RecipeBuilder builder(scenario);
  std::vector<ScenarioError> refused;
  for (const auto& entry : scenario.recipes) {
    std::optional<BuildFault> fault;
    auto recipe = builder.build(entry, fault);
    if (!recipe) {
      // The loop goes on after a refusal so that one run shows the first fault of every bad
      // recipe. The list of built recipes then has gaps against the scenario's, which is why both
      // callers stop on any refusal.
      refused.push_back(ScenarioError{fault->origin, fault->message});
      continue;
    }
    recipes.push_back(std::move(recipe));
  }
  return refused;
}

void printRefusals(const std::vector<ScenarioError>& refused, const std::string& fileName, std::ostream& err) {
  for (const auto& line : mistakeLines({}, false, refused, std::nullopt, fileName, "")) err << line << "\n";
}

// Arrivals, departures and significant changes the fix-stream derivation found in a track, as the
// library recorded them (each listener records a visit, so one moment may stand twice).
void momentsFromRecords(const std::vector<nlohmann::json>& unordered, PlayedDay& day) {
  std::vector<const nlohmann::json*> records;
  // Sorting pointers avoids copying the JSON objects. They point into the caller's vector, which
  // must stay unchanged until this function returns.
  for (const auto& r : unordered) records.push_back(&r);
  std::stable_sort(records.begin(), records.end(), [](const nlohmann::json* a, const nlohmann::json* b) {
    return numberOr(*a, "session_event_id", 0) < numberOr(*b, "session_event_id", 0);
  });
  // Inside this function the name hides the formatting function above. Coordinates may be stored
  // as numbers or as text: "48.2" reads as 48.2, while a missing key, another type or text that
  // does not start with a number gives 0. The text "nan" reads as a NaN, which the check further
  // down allows for.
  auto number = [](const nlohmann::json& details, const char* key) {
    const auto it = details.find(key);
    if (it == details.end()) return 0.0;
    if (it->is_number()) return it->get<double>();
    return it->is_string() ? std::strtod(it->get<std::string>().c_str(), nullptr) : 0.0;
  };
  std::set<std::tuple<Time, int, double, double>> seen;
  for (const nlohmann::json* r : records) {
    const int type = static_cast<int>(numberOr(*r, "event_type", 0));
    const double time = numberOr(*r, "event_time", 0.0);
    if (!r->contains("details") || !(*r)["details"].is_object()) continue;
    const nlohmann::json& d = (*r)["details"];
    EventMoment moment;
    moment.time = time;
    if (type == 15) {
      const std::string kind = textOr(d, "type", "");
      if (kind != "Arrival" && kind != "Departure") continue;
      moment.action = kind == "Arrival" ? Step::Action::Arrive : Step::Action::Depart;
      moment.point = {number(d, "latitude"), number(d, "longitude")};
    } else if (type == 2) {
      moment.action = Step::Action::SignificantChanges;
      // The record's own spelling.
      moment.point = {number(d, "latitude"), number(d, "longtitude")};
    } else {
      continue;
    }
    // A position that is no number equals nothing, so it is never a moment seen before.
    const bool comparable = !std::isnan(moment.point.latitude) && !std::isnan(moment.point.longitude);
    // The test for a number has to come before emplace. A NaN is neither less nor greater than
    // another value, so in the set it could pass as equal to a different position at the same
    // time.
    if (comparable &&
        !seen.emplace(moment.time, static_cast<int>(moment.action), moment.point.latitude, moment.point.longitude)
             .second) {
      continue;
    }
    day.moments.push_back(moment);
  }
}

// Joins the records of accepted uploads with those still in the log files. The result is in no set
// order, since directory entries come in any order; the functions here that depend on the written
// order sort by the session's event id themselves.
std::vector<nlohmann::json> recordsOfTheDay(const ServicePlayer& services, const SimWorld& world) {
  std::vector<nlohmann::json> records;
  for (const auto& r : services.received()) {
    if (r.path == kEventPath && r.status == 200) addRecords(r.body, records);
  }
  std::error_code ec;
  // With an error code a folder that cannot be opened gives an empty loop instead of an exception,
  // so a day without left-over logs needs no special case.
  for (const auto& entry : fs::directory_iterator(world.documentsDirectory() + "/logs", ec)) {
    if (!entry.is_regular_file(ec) || entry.path().extension() != ".log") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    addRecords(content.str(), records);
  }
  return records;
}

}  // namespace

// When the header is absent, the build must define KELTO_REPLAY_LIBRARY_VERSION as a string, or
// this does not compile.
std::string libraryVersion() {
#ifdef KELTO_REPLAY_HAS_VERSION_HEADER
  return std::string(kelto::version());
#else
  // A library without a version header: the version its build states.
  const std::string stated = KELTO_REPLAY_LIBRARY_VERSION;
  return stated.empty() ? "(the library states no version)" : stated;
#endif
}

std::vector<ScenarioError> recipeRefusals(const Scenario& scenario) {
  // The builders run inside a simulated world of their own, so nothing is written anywhere else.
  std::vector<std::shared_ptr<kelto::Recipe>> recipes;
  SimWorld world(SimWorld::Options{});
  return buildRecipes(scenario, recipes);
}

// Returns 0 when every recipe can be built and 2 when the library refuses one, the same code
// runScenario gives for refused recipes. The process keeps the scenario's time zone afterwards.
int checkScenario(const Scenario& scenario, const std::string& fileName, std::ostream& out, std::ostream& err) {
  setenv("TZ", scenario.timeZone.c_str(), 1);
  // Makes the C library take up the new TZ value; it has to happen before LocalTime below reads
  // the zone's offsets.
  tzset();
  const std::vector<ScenarioError> refused = recipeRefusals(scenario);
  if (!refused.empty()) {
    printRefusals(refused, fileName, err);
    return 2;
  }
  const std::size_t recipes = scenario.recipes.size();
  const LocalTime clock(scenario.start, scenario.end);
  out << fileName << ": well-formed: " << recipes << (recipes == 1 ? " recipe, " : " recipes, ")
      << scenario.timeline.size() << (scenario.timeline.size() == 1 ? " step" : " steps") << " from "
      << clock.text(scenario.start) << " to " << clock.text(scenario.end) << " (" << scenario.timeZone << ")\n";
  return 0;
}

int runScenario(const Scenario& scenario, const std::string& fileName, const ReplayOptions& options, std::ostream& out,
                std::ostream& err) {
  // The hour windows and the printed times follow the scenario's zone.
  setenv("TZ", scenario.timeZone.c_str(), 1);
  tzset();
  // Built before the services start and the world exists, because LocalTime must read its offsets
  // while the process has one thread. The extra day covers times after the scenario's end, such as
  // a cooldown end printed by the quiet reasons; beyond it the last offset is used.
  const LocalTime clock(scenario.start, scenario.end + 86400.0);

  // Declared before the world and therefore destroyed after it, so the services are still there
  // while the library is taken down.
  ServicePlayer services(serviceReplies(scenario));
  std::string error;
  if (!services.start(error)) {
    err << "replay: " << error << "\n";
    return 1;
  }

  // A recorded track plays as raw fixes through the fix-stream platform, which derives the visits
  // and significant changes from them as it does from a device's receiver.
  std::shared_ptr<kelto::FixStreamLocationPlatform> fixStream;
  // Stays null without a track, and the world then keeps its own location platform. The only use
  // of the pointer below lies in a loop over the track's fixes, which does not run in that case.
  if (!scenario.trackFixes.empty()) fixStream = kelto::FixStreamLocationPlatform::create();
  SimWorld::Options worldOptions;
  worldOptions.start = scenario.start;
  const std::string base = services.baseUrl();
  // Captures two locals by reference; both are declared before the world and so outlive it,
  // however late the function is called.
  worldOptions.configure = [&base, &fixStream](kelto::PlatformConfig& config) {
    if (fixStream) config.locationPlatform = fixStream;
    config.eventServiceBaseUrl = base;
    config.personalizedPlacesIdentifyBaseUrl = base;
    config.poiDetectorBaseUrl = base;
    config.personalizedPlacesDetectorBaseUrl = base;
    config.activityConditionBaseUrl = base;
    // The loopback address is always routed: the simulated device is on wifi, so uploads go
    // ahead whenever they fall due.
    config.reachabilityProbeHost = "127.0.0.1";
  };
  SimWorld world(worldOptions);

  std::vector<std::shared_ptr<kelto::Recipe>> recipes;
  if (const auto refused = buildRecipes(scenario, recipes); !refused.empty()) {
    printRefusals(refused, fileName, err);
    return 2;
  }

  std::mutex outMutex;
  auto delegate = std::make_shared<PrintingDelegate>(out, outMutex, clock);
  {
    std::lock_guard<std::mutex> lock(outMutex);
    out << "Replaying " << fileName << " from " << clock.text(scenario.start) << " (" << scenario.timeZone << ")\n";
  }
  for (const auto& recipe : recipes) {
    // Registration runs before the lock is taken: a delegate call made meanwhile needs the same
    // mutex and would be stuck behind it.
    const bool started = kelto::KeltoSdk::registerWithRecipe(recipe, delegate);
    std::lock_guard<std::mutex> lock(outMutex);
    out << clock.text(world.now()) << "  registered " << recipe->name() << (started ? "" : " (it did not start)")
        << "\n";
  }
  world.runUntilIdle();

  std::vector<kelto::MotionActivitySample> history;
  PlayedDay day;
  std::size_t nextFix = 0;
  std::uint64_t refusedFixes = 0;
  // Every fix up to a moment, each at its own time.
  auto playFixesUntil = [&](Time until) {
    // nextFix keeps its place between calls, so each fix is played once. The fixes must be sorted
    // by time, because the loop stops at the first later one: with fixes at 100, 160 and 220, a
    // call up to 160 plays two and leaves the third for the next call.
    while (nextFix < scenario.trackFixes.size() && scenario.trackFixes[nextFix].time <= until) {
      const TrackFix& fix = scenario.trackFixes[nextFix++];
      // The clock only moves forward. A fix that is not later than the present is pushed at once,
      // still with its own timestamp.
      if (fix.time > world.now()) world.advanceTo(fix.time);
      kelto::PlatformPosition position;
      position.coordinate = {fix.point.latitude, fix.point.longitude};
      position.timestamp = fix.time;
      position.horizontalAccuracy = fix.accuracy;
      if (!fixStream->pushFix(position)) ++refusedFixes;
      day.map.track.push_back({fix.time, fix.point});
      world.runUntilIdle();
    }
  };
  for (const auto& step : scenario.timeline) {
    playFixesUntil(step.at ? *step.at : world.now() + step.advance);
    if (step.at) {
      world.advanceTo(*step.at);
    } else if (step.advance > 0) {
      world.advance(step.advance);
    }
    if (!step.note.empty()) {
      std::lock_guard<std::mutex> lock(outMutex);
      out << clock.text(world.now()) << "  - " << step.note << "\n";
    }
    // A step that does not settle is reported with its place in the scenario file, but neither
    // ends the run nor changes the exit code.
    if (!play(step, world, history, day)) {
      err << fileName << ":" << step.origin.line << ": " << step.origin.field
          << ": the library was still busy after the real-time guard; the replay goes on\n";
    }
  }
  // Plays the fixes that lie after the last timeline step; with a track and no steps, that is all
  // of them.
  playFixesUntil(std::numeric_limits<Time>::infinity());
  world.runUntilIdle();
  if (refusedFixes > 0) {
    err << fileName << ": " << scenario.track << ": the fix-stream platform refused " << refusedFixes
        << (refusedFixes == 1 ? " fix" : " fixes") << "; the replay went on without them\n";
  }

  // calls() and fires() lock the output mutex, which is not recursive. The count is therefore
  // taken before the block that prints the summary under that lock, and the fires are fetched
  // after it; moving either call inside would hang the run.
  const int calls = delegate->calls();
  const auto timeText = [&clock](Time t) { return clock.text(t); };
  if (options.reasons || !options.geoJsonPath.empty()) {
    // The records are used three times and the order matters: the derived moments must be added
    // before quietReasons reads them, and quietReasons comes last because the records are moved
    // into it.
    std::vector<nlohmann::json> records = recordsOfTheDay(services, world);
    if (fixStream) momentsFromRecords(records, day);
    // A visit's own dates, which on a track lie minutes before the moments it was recognised.
    if (!options.geoJsonPath.empty()) day.map.visits = recordedVisits(records);
    day.map.quiet = quietReasons(scenario, day.moments, std::move(records), timeText);
  }
  {
    std::lock_guard<std::mutex> lock(outMutex);
    if (options.reasons) {
      out << "\nWhy recipes stayed quiet (each recipe an arrival, departure or significant change concerns)\n";
      if (day.map.quiet.empty()) out << "  none: every concerned recipe fired\n";
      for (const auto& q : day.map.quiet) {
        out << clock.text(q.time) << "  quiet " << q.recipe << " after the " << q.event << ": " << q.reason << "\n";
      }
    }
    printSummary(out, calls, services, world);
  }
  if (!options.geoJsonPath.empty()) {
    day.map.fires = delegate->fires();
    std::ofstream map(options.geoJsonPath, std::ios::binary | std::ios::trunc);
    map << dayGeoJson(scenario, day.map, timeText);
    // Closing writes out what is still buffered, so a full disk may show only here. The test that
    // follows therefore catches a failed open, write or close alike.
    map.close();
    if (!map) {
      err << "replay: cannot write the map to " << options.geoJsonPath << "\n";
      return 1;
    }
    out << "  the map of the day was written to " << options.geoJsonPath << "\n";
  }
  if (!options.keepDirectory.empty()) {
    std::error_code ec;
    // No overwrite option is given, so a file that already exists in the target makes the copy
    // fail with an error and the run return 1. By then the summary and the map have been written.
    fs::copy(world.dataDirectory(), options.keepDirectory, fs::copy_options::recursive, ec);
    if (ec) {
      err << "replay: cannot copy the data directory to " << options.keepDirectory << ": " << ec.message() << "\n";
      return 1;
    }
    out << "  the data directory was copied to " << options.keepDirectory << "\n";
  }
  return 0;
}

}  // namespace replay
