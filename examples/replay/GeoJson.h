#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuietReasons.h"
#include "Scenario.h"

namespace replay {

struct TrackPoint {
  Time time = 0;
  Point point;
};

struct VisitSpan {
  Point point;
  // The dates as the library recorded them, with their offset ("2026-03-02 08:03:20 +0000").
  std::optional<std::string> arrival;
  std::optional<std::string> departure;
};

struct FireMark {
  Time time = 0;
  std::string recipe;
  std::string confidence;
  std::string places;  // as printed
  std::optional<Point> point;
};

struct DayMap {
  std::vector<TrackPoint> track;
  std::vector<VisitSpan> visits;
  std::vector<FireMark> fires;
  std::vector<QuietReason> quiet;
};

// The visits of the library's Visit records, in the order it wrote them, each at the position its
// first record gives: an arrival opens a visit, the departure of the same arrival date ends it, and
// a visit recorded again (each listener records it) stands once.
std::vector<VisitSpan> recordedVisits(const std::vector<nlohmann::json>& records);

// One GeoJSON FeatureCollection of a replayed day: the track as a LineString, each visit, fire
// and quiet recipe as a Point, each geofence, home and work as a circle polygon. Coordinates are
// [longitude, latitude]; home is rounded to three decimals, as the host receives it.
std::string dayGeoJson(const Scenario& scenario, const DayMap& day, const std::function<std::string(Time)>& timeText);

// Home's coordinate as the library hands it to a host: three decimals, halves away from zero.
double roundedAsTheHostReceivesIt(double degrees);

}  // namespace replay
