/*
 * Turns a scenario and one replayed day into GeoJSON text, and rebuilds visits from event records
 * for it. The two halves meet only in the caller's data: recordedVisits pairs arrival and
 * departure records into VisitSpans, which dayGeoJson draws when they arrive in its DayMap. Small
 * helpers build each geometry, and feature wraps it with its properties. Nothing is kept between
 * calls.
 */
#include "GeoJson.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

namespace replay {

// Members in the order written, "type" first, as GeoJSON is usually read.
using json = nlohmann::ordered_json;

namespace {

constexpr double kEarthRadiusMetres = 6371008.8;
constexpr int kCircleVertices = 64;
constexpr double kPi = 3.14159265358979323846;

// Six decimals are a tenth of a metre: more only makes the file longer.
double trimmed(double degrees) { return std::round(degrees * 1e6) / 1e6; }

// GeoJSON wants longitude first while Point starts with latitude. The swap happens here alone, so
// each coordinate written goes through this function, which also trims it.
json position(const Point& p) { return json::array({trimmed(p.longitude), trimmed(p.latitude)}); }

json feature(json geometry, json properties) {
  return {{"type", "Feature"}, {"geometry", std::move(geometry)}, {"properties", std::move(properties)}};
}

json pointGeometry(const Point& p) { return {{"type", "Point"}, {"coordinates", position(p)}}; }

// A circle on the ground as a closed ring, small enough for the flat-earth step to hold.
json circleGeometry(const Point& centre, double radiusMetres) {
  // The radius becomes an angle in degrees: 100 m is about 0.0009 of latitude. Meridians close up
  // away from the equator, so the longitude step is divided by the cosine; at latitude 60 it
  // doubles to about 0.0018. The floor of 1e-6 keeps that divisor above zero at the poles.
  json ring = json::array();
  const double latitudeStep = radiusMetres / kEarthRadiusMetres * 180.0 / kPi;
  const double cosine = std::max(std::cos(centre.latitude * kPi / 180.0), 1e-6);
  // A GeoJSON ring must end on the position it began with. The loop therefore writes 65 positions
  // for 64 vertices, and the modulo brings the last back to angle 0, so that both ends are equal
  // to the bit.
  for (int i = 0; i <= kCircleVertices; ++i) {
    const double angle = 2.0 * kPi * (i % kCircleVertices) / kCircleVertices;
    const double latitude = std::clamp(centre.latitude + latitudeStep * std::sin(angle), -90.0, 90.0);
    double longitude = centre.longitude + latitudeStep / cosine * std::cos(angle);
    if (longitude > 180.0) longitude -= 360.0;
    if (longitude < -180.0) longitude += 360.0;
    ring.push_back(position({latitude, longitude}));
  }
  // A polygon holds a list of rings, so the single ring needs the outer array too.
  return {{"type", "Polygon"}, {"coordinates", json::array({ring})}};
}

constexpr int kVisitRecord = 15;

// A record writes its coordinates as decimal texts.
double decimal(const nlohmann::json& details, const char* key) {
  // An absent member, another type or a text without a leading number all give 0.0, which a caller
  // can't tell from a real coordinate of zero.
  const auto it = details.find(key);
  if (it == details.end()) return 0.0;
  if (it->is_number()) return it->get<double>();
  return it->is_string() ? std::strtod(it->get<std::string>().c_str(), nullptr) : 0.0;
}

std::optional<std::string> recordedText(const nlohmann::json& details, const char* key) {
  const auto it = details.find(key);
  if (it == details.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::vector<VisitSpan> recordedVisits(const std::vector<nlohmann::json>& records) {
  // Pointers into the caller's records: sorting moves these and copies no JSON.
  std::vector<const nlohmann::json*> visits;
  for (const auto& r : records) {
    if (numberOr(r, "event_type", 0) == kVisitRecord && r.contains("details") && r["details"].is_object()) {
      visits.push_back(&r);
    }
  }
  // The order the library wrote them in; the upload may have sent later files first.
  std::stable_sort(visits.begin(), visits.end(), [](const nlohmann::json* a, const nlohmann::json* b) {
    return numberOr(*a, "session_event_id", 0) < numberOr(*b, "session_event_id", 0);
  });
  std::vector<VisitSpan> out;
  // Arrival date to index in the output. An index stays valid when push_back reallocates the
  // vector, where a pointer or reference would not.
  std::map<std::string, std::size_t> openByArrival;
  std::set<std::string> seen;
  for (const nlohmann::json* r : visits) {
    const nlohmann::json& d = (*r)["details"];
    const std::string kind = textOr(d, "type", "");
    if (kind != "Arrival" && kind != "Departure") continue;
    // The whole details text is the key, so copies that differ only in their session_event_id
    // count as one. This has to come before the pairing: a repeated departure would find its visit
    // already closed and be added as a second one.
    if (!seen.insert(d.dump()).second) continue;
    const Point point{decimal(d, "latitude"), decimal(d, "longitude")};
    const std::optional<std::string> arrival = recordedText(d, "arrival");
    if (kind == "Arrival") {
      // The size before push_back is the index the new visit gets. An arrival without a date is
      // listed but can't be matched by a departure.
      if (arrival) openByArrival[*arrival] = out.size();
      out.push_back({point, arrival, std::nullopt});
      continue;
    }
    const std::optional<std::string> departure = recordedText(d, "departure");
    // A match fills in the departure and keeps the arrival's position. Erasing the entry closes
    // the visit, so a later, different departure with the same arrival date falls through and
    // becomes a visit of its own.
    if (const auto open = arrival ? openByArrival.find(*arrival) : openByArrival.end(); open != openByArrival.end()) {
      out[open->second].departure = departure;
      openByArrival.erase(open);
      continue;
    }
    out.push_back({point, arrival, departure});
  }
  return out;
}

double roundedAsTheHostReceivesIt(double degrees) { return std::round(degrees * 1000.0) / 1000.0; }

std::string dayGeoJson(const Scenario& scenario, const DayMap& day, const std::function<std::string(Time)>& timeText) {
  json features = json::array();
  // A LineString needs at least two positions, so a shorter track gives no feature.
  if (day.track.size() >= 2) {
    json line = json::array();
    for (const auto& t : day.track) line.push_back(position(t.point));
    features.push_back(
        feature({{"type", "LineString"}, {"coordinates", std::move(line)}}, {{"kind", "track"},
                                                                             {"name", "track"},
                                                                             {"from", timeText(day.track.front().time)},
                                                                             {"to", timeText(day.track.back().time)},
                                                                             {"points", day.track.size()}}));
  }
  for (const auto& g : scenario.geofences) {
    features.push_back(
        feature(circleGeometry(g.centre, g.radius), {{"kind", "geofence"}, {"name", g.id}, {"radius", g.radius}}));
  }
  if (scenario.home) {
    const Point rounded{roundedAsTheHostReceivesIt(scenario.home->centre.latitude),
                        roundedAsTheHostReceivesIt(scenario.home->centre.longitude)};
    features.push_back(feature(circleGeometry(rounded, scenario.home->radius),
                               {{"kind", "home"}, {"name", "Home"}, {"radius", scenario.home->radius}}));
  }
  if (scenario.work) {
    features.push_back(feature(circleGeometry(scenario.work->centre, scenario.work->radius),
                               {{"kind", "work"}, {"name", "Work"}, {"radius", scenario.work->radius}}));
  }
  for (const auto& v : day.visits) {
    json properties = {{"kind", "visit"}, {"name", "visit"}};
    properties["arrival"] = v.arrival ? json(*v.arrival) : json(nullptr);
    properties["departure"] = v.departure ? json(*v.departure) : json(nullptr);
    features.push_back(feature(pointGeometry(v.point), std::move(properties)));
  }
  for (const auto& f : day.fires) {
    // A fire without a known position has nowhere to stand on the map and is left out.
    if (!f.point) continue;
    features.push_back(feature(pointGeometry(*f.point), {{"kind", "fire"},
                                                         {"name", "fired " + f.recipe},
                                                         {"recipe", f.recipe},
                                                         {"time", timeText(f.time)},
                                                         {"confidence", f.confidence},
                                                         {"places", f.places}}));
  }
  for (const auto& q : day.quiet) {
    features.push_back(feature(pointGeometry(q.point), {{"kind", "quiet"},
                                                        {"name", "quiet " + q.recipe},
                                                        {"recipe", q.recipe},
                                                        {"time", timeText(q.time)},
                                                        {"event", q.event},
                                                        {"reason", q.reason}}));
  }
  // One feature a line: the file stays short and a change of the day reads as a change of lines.
  std::string out = "{\"type\":\"FeatureCollection\",\"features\":[\n";
  // The last feature takes no comma, and with no features the array is still valid JSON. dump
  // escapes line breaks inside strings, which keeps each feature on its line.
  for (std::size_t i = 0; i < features.size(); ++i)
    out += features[i].dump() + (i + 1 < features.size() ? ",\n" : "\n");
  return out + "]}\n";
}

}  // namespace replay
