#include "QuietReasons.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>

namespace replay {

using nlohmann::json;

namespace {

// The record numbers of the upload format.
constexpr int kRecipeRegistered = 3;
constexpr int kTimeWindowChange = 9;
constexpr int kCooldownFinished = 10;
constexpr int kTriggerFired = 13;
constexpr int kRecipeFired = 14;
constexpr int kPersonalizedPlaceIdentified = 17;
constexpr int kActivityDetermined = 20;
constexpr int kError = 1001;
constexpr int kWarning = 1002;

int typeOf(const json& r) { return static_cast<int>(numberOr(r, "event_type", 0)); }
double timeOf(const json& r) { return numberOr(r, "event_time", 0.0); }
const json& details(const json& r) {
  static const json empty = json::object();
  const auto it = r.find("details");
  return it != r.end() && it->is_object() ? *it : empty;
}
std::string text(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}
// The recipe a runner's record names.
std::string recipeOf(const json& r) {
  const json& d = details(r);
  return typeOf(r) == kRecipeRegistered ? text(d, "recipeName") : text(d, "name");
}

bool concerns(const TriggerEntry& t, Step::Action action) {
  const bool farther = t.kilometers.has_value();
  switch (action) {
    case Step::Action::Arrive:
      return t.kind == "whenEntersPoi" || t.kind == "whenEntersPersonalizedPlace" || t.kind == "whenEntersGeofences";
    case Step::Action::Depart:
      return t.kind == "whenExitsPoi" ||
             (!farther && (t.kind == "whenExitsPersonalizedPlace" || t.kind == "whenExitsGeofences"));
    case Step::Action::SignificantChanges:
      return farther && (t.kind == "whenExitsPersonalizedPlace" || t.kind == "whenExitsGeofences");
    default:
      return false;
  }
}

const char* eventName(Step::Action action) {
  switch (action) {
    case Step::Action::Arrive:
      return "arrival";
    case Step::Action::Depart:
      return "departure";
    default:
      return "significant change";
  }
}

std::string kilometres(double km) {
  std::ostringstream out;
  out << km;
  return out.str();
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id;
  return out;
}

// Whether a local hour lies in a window from `from` to `to`, both inclusive, across midnight
// when `from` is the later hour.
bool inWindow(int hour, int from, int to) { return from <= to ? hour >= from && hour <= to : hour >= from || hour <= to; }

int localHour(const json& r) {
  const double local = timeOf(r) + numberOr(r, "seconds_from_gmt", 0.0);
  const long long hours = static_cast<long long>(std::floor(local / 3600.0));
  return static_cast<int>(((hours % 24) + 24) % 24);
}

class RecipeRecords {
 public:
  RecipeRecords(const RecipeEntry& recipe, const std::vector<json>& all) {
    for (const auto& r : all) {
      const int type = typeOf(r);
      if ((type == kRecipeRegistered || type == kTimeWindowChange || type == kCooldownFinished ||
           type == kRecipeFired) &&
          recipeOf(r) == recipe.name) {
        own_.push_back(&r);
        if (type == kRecipeRegistered) registered_ = &r;
      }
    }
  }

  bool firedBetween(Time from, Time to) const {
    return std::any_of(own_.begin(), own_.end(), [&](const json* r) {
      return typeOf(*r) == kRecipeFired && timeOf(*r) >= from && timeOf(*r) < to;
    });
  }

  // The window as the library registered it, and whether it was open at `at`: the last change
  // it recorded before then opened it when its hour lies inside.
  std::optional<std::string> outsideWindow(Time at) const {
    if (!registered_) return std::nullopt;
    const json& d = details(*registered_);
    const int from = static_cast<int>(numberOr(d, "twStart", 0));
    const int to = static_cast<int>(numberOr(d, "twEnd", 23));
    const json* last = registered_;
    for (const json* r : own_) {
      if (typeOf(*r) == kTimeWindowChange && timeOf(*r) <= at) last = r;
    }
    if (inWindow(localHour(*last), from, to)) return std::nullopt;
    return "outside its window (" + std::to_string(from) + " to " + std::to_string(to) + ")";
  }

  // In its cooldown at `at`: the last fire before then has no cooldown change after it yet. The
  // end is the change recorded next, or, past the replayed day, the fire plus the period.
  std::optional<Time> cooldownUntil(Time at) const {
    const json* fire = nullptr;
    std::size_t fireIndex = 0;
    for (std::size_t i = 0; i < own_.size(); ++i) {
      if (typeOf(*own_[i]) == kRecipeFired && timeOf(*own_[i]) <= at) {
        fire = own_[i];
        fireIndex = i;
      }
    }
    if (!fire) return std::nullopt;
    for (std::size_t i = fireIndex + 1; i < own_.size(); ++i) {
      if (typeOf(*own_[i]) != kCooldownFinished) continue;
      if (timeOf(*own_[i]) <= at) return std::nullopt;
      return timeOf(*own_[i]);
    }
    if (!registered_) return std::nullopt;
    const json& d = details(*registered_);
    const Time end = timeOf(*fire) + numberOr(d, "cooldownOncePer", 0.0) * numberOr(d, "cooldownFrequency", 60.0);
    if (end <= at) return std::nullopt;
    return end;
  }

  // The trigger's own details, as its TriggerFired records carry them.
  bool isItsTrigger(const json& triggerFired) const {
    if (!registered_) return false;
    const json& mine = details(*registered_);
    const json& theirs = details(triggerFired);
    for (const char* key : {"triggerType", "transition", "geofences", "category", "personalizedPlaceType"}) {
      if (text(mine, key) != text(theirs, key)) return false;
    }
    return true;
  }

 private:
  std::vector<const json*> own_;
  const json* registered_ = nullptr;
};

bool hasActivityCondition(const TriggerEntry& t) {
  return std::any_of(t.conditions.begin(), t.conditions.end(),
                     [](const ConditionEntry& c) { return c.kind == "arrivedBy" || c.kind == "departedBy"; });
}

// A service the recipe waits for failed: an error event of a detector or condition it uses.
std::optional<std::string> serviceFailure(const TriggerEntry& t, const std::vector<json>& records, Time from,
                                          Time to) {
  for (const auto& r : records) {
    const int type = typeOf(r);
    if ((type != kError && type != kWarning) || timeOf(r) < from || timeOf(r) >= to) continue;
    const std::string source = text(details(r), "source");
    const bool mine = (source.find("Poi") != std::string::npos && t.kind.find("Poi") != std::string::npos) ||
                      (source.find("ActivityCondition") != std::string::npos && hasActivityCondition(t)) ||
                      (source.find("PersonalizedPlace") != std::string::npos &&
                       t.kind.find("PersonalizedPlace") != std::string::npos);
    if (!mine) continue;
    // An HTTP failure names its status; the URL carries the replay's own port, which says nothing.
    const json& msg = details(r).contains("msg") ? details(r)["msg"] : json();
    std::string message;
    if (msg.is_object() && msg.contains("statusCode")) {
      message = "status " + text(msg, "statusCode");
    } else {
      message = msg.is_string() ? msg.get<std::string>() : text(details(r), "tag");
      if (message.size() > 120) message = message.substr(0, 117) + "...";
    }
    return "a service failed (" + source + ": " + message + ")";
  }
  return std::nullopt;
}

std::string noMatch(const TriggerEntry& t, const std::vector<json>& records, Time at) {
  if (t.kind == "whenEntersPoi" || t.kind == "whenExitsPoi") return "no place matched: no " + t.poiType + " was found";
  if (t.kind == "whenEntersPersonalizedPlace" || t.kind == "whenExitsPersonalizedPlace") {
    // Only an answer the library stored makes the place known; a refused or empty one keeps
    // whatever was stored before.
    const bool known = std::any_of(records.begin(), records.end(), [&](const json& r) {
      const std::string outcome = text(details(r), "replacementType");
      return typeOf(r) == kPersonalizedPlaceIdentified && timeOf(r) <= at && text(details(r), "placeType") == t.place &&
             (outcome == "FirstTimeInsert" || outcome == "Overwritten" || outcome == "NoChange");
    });
    if (!known) return "no place matched: " + t.place + " is not known yet";
    if (t.kilometers) return "no place matched: not farther than " + kilometres(*t.kilometers) + " km from " + t.place;
    return "no place matched: not at " + t.place;
  }
  if (t.kilometers) {
    return "no geofence matched: not farther than " + kilometres(*t.kilometers) + " km from " + join(t.geofences);
  }
  return std::string("no geofence matched: not ") + (t.kind == "whenEntersGeofences" ? "inside " : "leaving ") +
         join(t.geofences);
}

}  // namespace

double numberOr(const json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  const double value = it->get<double>();
  return std::isfinite(value) ? value : fallback;
}

std::string textOr(const json& object, const char* key, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

void addRecords(const std::string& text, std::vector<json>& records) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    json record = json::parse(line, nullptr, false);
    if (record.is_object() && record.contains("event_type") && record["event_type"].is_number_integer()) {
      records.push_back(std::move(record));
    }
  }
}

std::vector<QuietReason> quietReasons(const Scenario& scenario, const std::vector<EventMoment>& moments,
                                      std::vector<json> records, const std::function<std::string(Time)>& timeText) {
  // The order the library wrote them in; the upload may have sent later files first.
  std::stable_sort(records.begin(), records.end(), [](const json& a, const json& b) {
    return numberOr(a, "session_event_id", 0) < numberOr(b, "session_event_id", 0);
  });
  std::vector<RecipeRecords> byRecipe;
  byRecipe.reserve(scenario.recipes.size());
  for (const auto& recipe : scenario.recipes) byRecipe.emplace_back(recipe, records);

  std::vector<QuietReason> out;
  for (std::size_t m = 0; m < moments.size(); ++m) {
    const EventMoment& moment = moments[m];
    // What follows an event, up to the next one, is its outcome.
    const Time until = m + 1 < moments.size() ? moments[m + 1].time : std::numeric_limits<Time>::infinity();
    for (std::size_t i = 0; i < scenario.recipes.size(); ++i) {
      const RecipeEntry& recipe = scenario.recipes[i];
      const RecipeRecords& own = byRecipe[i];
      if (!concerns(recipe.trigger, moment.action) || own.firedBetween(moment.time, until)) continue;
      std::string reason;
      if (auto window = own.outsideWindow(moment.time)) {
        reason = *window;
      } else if (auto end = own.cooldownUntil(moment.time)) {
        reason = "in its cooldown until " + timeText(*end);
      } else {
        const bool triggered = std::any_of(records.begin(), records.end(), [&](const json& r) {
          return typeOf(r) == kTriggerFired && timeOf(r) >= moment.time && timeOf(r) < until && own.isItsTrigger(r);
        });
        if (triggered) {
          reason = "a condition answered false";
          for (const auto& r : records) {
            if (typeOf(r) == kActivityDetermined && timeOf(r) >= moment.time && timeOf(r) < until &&
                details(r).contains("match") && details(r)["match"] == false) {
              reason = "a condition answered false (" + text(details(r), "activity") + " was not the activity)";
              break;
            }
          }
        } else if (auto failure = serviceFailure(recipe.trigger, records, moment.time, until)) {
          reason = *failure;
        } else {
          reason = noMatch(recipe.trigger, records, moment.time);
        }
      }
      out.push_back(QuietReason{moment.time, recipe.name, eventName(moment.action), reason, moment.point});
    }
  }
  return out;
}

}  // namespace replay
