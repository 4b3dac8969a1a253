#include "QuietReasons.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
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
// Returns a reference to a shared empty object when the member is missing or is no object, so
// callers can search the result without a check and the reference stays valid.
const json& details(const json& r) {
  static const json empty = json::object();
  const auto it = r.find("details");
  return it != r.end() && it->is_object() ? *it : empty;
}
// A missing member gives an empty string and a value that is no string gives its JSON text, so the
// number 404 reads as "404" and lists can be compared as text.
std::string text(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}
// The recipe a runner's record names.
std::string recipeOf(const json& r) {
  // Registration records carry the recipe's name under another key than the other records, so the
  // type decides which one is read.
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
    default: return false;
  }
}

const char* eventName(Step::Action action) {
  switch (action) {
    case Step::Action::Arrive: return "arrival";
    case Step::Action::Depart: return "departure";
    default: return "significant change";
  }
}

// Stream formatting drops trailing zeros, so 2.0 prints as "2" where std::to_string would print
// "2.000000".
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
bool inWindow(int hour, int from, int to) {
  return from <= to ? hour >= from && hour <= to : hour >= from || hour <= to;
}

int localHour(const json& r) {
  // The offset comes from the record itself, so the hour is the one in force when it was written.
  // A missing offset counts as zero.
  const double local = timeOf(r) + numberOr(r, "seconds_from_gmt", 0.0);
  const long long hours = static_cast<long long>(std::floor(local / 3600.0));
  // The double remainder keeps the hour within 0 to 23 for negative times too: -1 % 24 is -1, plus
  // 24 is 23.
  return static_cast<int>(((hours % 24) + 24) % 24);
}

// One written record, read once: its place in the written order, its type and its time.
struct Written {
  const json* record = nullptr;
  std::size_t index = 0;
  int type = 0;
  Time time = 0;
};

// Records sorted by time, answering which of those in a span of time was written first, at a
// constant cost a question (a sparse table of the earliest written over runs of 2^k records).
class FirstWrittenInSpan {
 public:
  explicit FirstWrittenInSpan(std::vector<const Written*> records) : records_(std::move(records)) {
    std::stable_sort(records_.begin(), records_.end(),
                     [](const Written* a, const Written* b) { return a->time < b->time; });
    for (const Written* r : records_) times_.push_back(r->time);
    std::vector<std::size_t> level(records_.size());
    for (std::size_t i = 0; i < level.size(); ++i) level[i] = i;
    firsts_.push_back(std::move(level));
    for (std::size_t width = 1; 2 * width <= records_.size(); width *= 2) {
      const std::vector<std::size_t>& below = firsts_.back();
      std::vector<std::size_t> next(records_.size() - 2 * width + 1);
      for (std::size_t i = 0; i < next.size(); ++i) next[i] = earlier(below[i], below[i + width]);
      firsts_.push_back(std::move(next));
    }
  }

  // The first written of those with a time from `from` up to, not including, `to`.
  const Written* first(Time from, Time to) const {
    const std::size_t begin =
        static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), from) - times_.begin());
    const std::size_t end =
        static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), to) - times_.begin());
    if (begin >= end) return nullptr;
    std::size_t k = 0;
    while (std::size_t{2} << k <= end - begin) ++k;
    return records_[earlier(firsts_[k][begin], firsts_[k][end - (std::size_t{1} << k)])];
  }

 private:
  std::size_t earlier(std::size_t a, std::size_t b) const { return records_[b]->index < records_[a]->index ? b : a; }

  std::vector<const Written*> records_;
  std::vector<Time> times_;
  std::vector<std::vector<std::size_t>> firsts_;
};

// Records sorted by time, answering which of those up to a time was written last.
class LastWrittenBy {
 public:
  explicit LastWrittenBy(std::vector<const Written*> records) : records_(std::move(records)) {
    std::stable_sort(records_.begin(), records_.end(),
                     [](const Written* a, const Written* b) { return a->time < b->time; });
    const Written* last = nullptr;
    for (const Written* r : records_) {
      times_.push_back(r->time);
      if (!last || r->index > last->index) last = r;
      lasts_.push_back(last);
    }
  }

  const Written* last(Time at) const {
    const auto end = std::upper_bound(times_.begin(), times_.end(), at) - times_.begin();
    return end == 0 ? nullptr : lasts_[static_cast<std::size_t>(end - 1)];
  }

 private:
  std::vector<const Written*> records_;
  std::vector<Time> times_;
  std::vector<const Written*> lasts_;
};

// What a trigger's TriggerFired records carry of it.
using TriggerKey = std::array<std::string, 5>;
TriggerKey triggerKey(const json& d) {
  TriggerKey key;
  std::size_t i = 0;
  for (const char* name : {"triggerType", "transition", "geofences", "category", "personalizedPlaceType"}) {
    key[i++] = text(d, name);
  }
  return key;
}

// A recipe's own records (its registration, window changes, cooldown ends and fires), indexed
// by time once.
class RecipeRecords {
 public:
  RecipeRecords(const std::vector<const Written*>& own) {
    std::vector<const Written*> changes, fires;
    for (const Written* r : own) {
      if (r->type == kRecipeRegistered) registered_ = r->record;
      if (r->type == kTimeWindowChange) changes.push_back(r);
      if (r->type == kRecipeFired) {
        fires.push_back(r);
        fireTimes_.push_back(r->time);
      }
      if (r->type == kCooldownFinished) cooldownEnds_.push_back(r);
    }
    std::sort(fireTimes_.begin(), fireTimes_.end());
    lastChange_.emplace(std::move(changes));
    lastFire_.emplace(std::move(fires));
  }

  bool firedBetween(Time from, Time to) const {
    const auto it = std::lower_bound(fireTimes_.begin(), fireTimes_.end(), from);
    return it != fireTimes_.end() && *it < to;
  }

  // The window as the library registered it, and whether it was open at `at`: the last change
  // it recorded before then opened it when its hour lies inside.
  std::optional<std::string> outsideWindow(Time at) const {
    if (!registered_) return std::nullopt;
    const json& d = details(*registered_);
    const int from = static_cast<int>(numberOr(d, "twStart", 0));
    const int to = static_cast<int>(numberOr(d, "twEnd", 23));
    const Written* change = lastChange_->last(at);
    if (inWindow(localHour(change ? *change->record : *registered_), from, to)) return std::nullopt;
    return "outside its window (" + std::to_string(from) + " to " + std::to_string(to) + ")";
  }

  // In its cooldown at `at`: the last fire before then has no cooldown change after it yet. The
  // end is the change recorded next, or, past the replayed day, the fire plus the period.
  std::optional<Time> cooldownUntil(Time at) const {
    const Written* fire = lastFire_->last(at);
    if (!fire) return std::nullopt;
    const auto next = std::upper_bound(cooldownEnds_.begin(), cooldownEnds_.end(), fire->index,
                                       [](std::size_t index, const Written* r) { return index < r->index; });
    if (next != cooldownEnds_.end()) {
      if ((*next)->time <= at) return std::nullopt;
      return (*next)->time;
    }
    if (!registered_) return std::nullopt;
    const json& d = details(*registered_);
    const Time end = fire->time + numberOr(d, "cooldownOncePer", 0.0) * numberOr(d, "cooldownFrequency", 60.0);
    if (end <= at) return std::nullopt;
    return end;
  }

  // The trigger's own details, as its TriggerFired records carry them; nothing unregistered.
  std::optional<TriggerKey> trigger() const {
    if (!registered_) return std::nullopt;
    return triggerKey(details(*registered_));
  }

 private:
  const json* registered_ = nullptr;
  std::vector<Time> fireTimes_;
  std::vector<const Written*> cooldownEnds_;  // in the written order
  std::optional<LastWrittenBy> lastChange_;
  std::optional<LastWrittenBy> lastFire_;
};

bool hasActivityCondition(const TriggerEntry& t) {
  return std::any_of(t.conditions.begin(), t.conditions.end(),
                     [](const ConditionEntry& c) { return c.kind == "arrivedBy" || c.kind == "departedBy"; });
}

// Only an answer the library stored makes the place known.
bool storedAPlace(const json& d) {
  const std::string outcome = text(d, "replacementType");
  return outcome == "FirstTimeInsert" || outcome == "Overwritten" || outcome == "NoChange";
}

// Every record the reasons ask about besides a recipe's own, indexed by time once.
class DayRecords {
 public:
  explicit DayRecords(const std::vector<Written>& written) {
    std::vector<const Written*> poi, activity, places, notMatched;
    for (const Written& w : written) {
      const json& d = details(*w.record);
      if (w.type == kTriggerFired) {
        triggerTimes_[triggerKey(d)].push_back(w.time);
      } else if (w.type == kActivityDetermined) {
        if (d.contains("match") && d["match"] == false) notMatched.push_back(&w);
      } else if (w.type == kPersonalizedPlaceIdentified && storedAPlace(d)) {
        const auto [it, added] = identified_.emplace(text(d, "placeType"), w.time);
        if (!added) it->second = std::min(it->second, w.time);
      } else if (w.type == kError || w.type == kWarning) {
        const std::string source = text(d, "source");
        if (source.find("Poi") != std::string::npos) poi.push_back(&w);
        if (source.find("ActivityCondition") != std::string::npos) activity.push_back(&w);
        if (source.find("PersonalizedPlace") != std::string::npos) places.push_back(&w);
      }
    }
    for (auto& [key, times] : triggerTimes_) std::sort(times.begin(), times.end());
    poiFailures_.emplace(std::move(poi));
    activityFailures_.emplace(std::move(activity));
    placeFailures_.emplace(std::move(places));
    notMatched_.emplace(std::move(notMatched));
  }

  bool triggered(const std::optional<TriggerKey>& trigger, Time from, Time to) const {
    if (!trigger) return false;
    const auto it = triggerTimes_.find(*trigger);
    if (it == triggerTimes_.end()) return false;
    const auto at = std::lower_bound(it->second.begin(), it->second.end(), from);
    return at != it->second.end() && *at < to;
  }

  // The activity answer that said no first, in a span.
  const json* activityNotMatched(Time from, Time to) const {
    const Written* w = notMatched_->first(from, to);
    return w ? w->record : nullptr;
  }

  // A service the recipe waits for failed: an error event of a detector or condition it uses.
  std::optional<std::string> serviceFailure(const TriggerEntry& t, Time from, Time to) const {
    const Written* first = nullptr;
    auto consider = [&](const FirstWrittenInSpan& failures) {
      const Written* w = failures.first(from, to);
      if (w && (!first || w->index < first->index)) first = w;
    };
    if (t.kind.find("Poi") != std::string::npos) consider(*poiFailures_);
    if (hasActivityCondition(t)) consider(*activityFailures_);
    if (t.kind.find("PersonalizedPlace") != std::string::npos) consider(*placeFailures_);
    if (!first) return std::nullopt;
    const json& r = *first->record;
    const std::string source = text(details(r), "source");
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

  bool identifiedBy(const std::string& placeType, Time at) const {
    const auto it = identified_.find(placeType);
    return it != identified_.end() && it->second <= at;
  }

 private:
  std::map<TriggerKey, std::vector<Time>> triggerTimes_;
  // The first identification of each place type that stored it: a refused or empty answer keeps
  // whatever was stored before.
  std::map<std::string, Time> identified_;
  std::optional<FirstWrittenInSpan> poiFailures_, activityFailures_, placeFailures_, notMatched_;
};

std::string noMatch(const TriggerEntry& t, const DayRecords& day, Time at) {
  if (t.kind == "whenEntersPoi" || t.kind == "whenExitsPoi") return "no place matched: no " + t.poiType + " was found";
  if (t.kind == "whenEntersPersonalizedPlace" || t.kind == "whenExitsPersonalizedPlace") {
    if (!day.identifiedBy(t.place, at)) return "no place matched: " + t.place + " is not known yet";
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

// Besides a missing member or another type, a value that is not finite gives the fallback, so the
// sums and hour arithmetic built on it stay finite at their inputs.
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
    // Parsing without exceptions turns a malformed line into a discarded value, which is no
    // object, so that line is skipped and the rest is still read.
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
  // Each record is read once and indexed: a day's reasons cost in proportion to its records and
  // events, not to their product.
  std::vector<Written> written(records.size());
  std::map<std::string, std::vector<const Written*>> byRecipe;
  for (std::size_t i = 0; i < records.size(); ++i) {
    written[i] = Written{&records[i], i, typeOf(records[i]), timeOf(records[i])};
    const int type = written[i].type;
    if (type == kRecipeRegistered || type == kTimeWindowChange || type == kCooldownFinished || type == kRecipeFired) {
      byRecipe[recipeOf(records[i])].push_back(&written[i]);
    }
  }
  const DayRecords day(written);
  std::vector<RecipeRecords> recipes;
  std::vector<std::optional<TriggerKey>> triggers;
  recipes.reserve(scenario.recipes.size());
  for (const auto& recipe : scenario.recipes) {
    const auto own = byRecipe.find(recipe.name);
    recipes.emplace_back(own == byRecipe.end() ? std::vector<const Written*>{} : own->second);
    triggers.push_back(recipes.back().trigger());
  }

  std::vector<QuietReason> out;
  for (std::size_t m = 0; m < moments.size(); ++m) {
    const EventMoment& moment = moments[m];
    // What follows an event, up to the next one, is its outcome.
    const Time until = m + 1 < moments.size() ? moments[m + 1].time : std::numeric_limits<Time>::infinity();
    for (std::size_t i = 0; i < scenario.recipes.size(); ++i) {
      const RecipeEntry& recipe = scenario.recipes[i];
      const RecipeRecords& own = recipes[i];
      if (!concerns(recipe.trigger, moment.action) || own.firedBetween(moment.time, until)) continue;
      std::string reason;
      if (auto window = own.outsideWindow(moment.time)) {
        reason = *window;
      } else if (auto end = own.cooldownUntil(moment.time)) {
        reason = "in its cooldown until " + timeText(*end);
      } else if (day.triggered(triggers[i], moment.time, until)) {
        reason = "a condition answered false";
        if (const json* answer = day.activityNotMatched(moment.time, until)) {
          reason = "a condition answered false (" + text(details(*answer), "activity") + " was not the activity)";
        }
      } else if (auto failure = day.serviceFailure(recipe.trigger, moment.time, until)) {
        reason = *failure;
      } else {
        reason = noMatch(recipe.trigger, day, moment.time);
      }
      out.push_back(QuietReason{moment.time, recipe.name, eventName(moment.action), reason, moment.point});
    }
  }
  return out;
}

}  // namespace replay
