/*
 * Checks the day map that dayGeoJson renders, from two sides. The first test reads a finished
 * GeoJSON file and holds it against the expected text output of the same day, so that both tell of
 * the same fires. The other tests build a DayMap in memory, render it and parse the result back,
 * which judges the JSON a reader would get rather than the structures behind it. Coordinates stand
 * longitude first in the map but latitude first in the text and in the scenario's positions, so
 * each comparison swaps them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "GeoJson.h"

namespace replay {
namespace {

using nlohmann::json;

// A file that cannot be opened gives an empty string and no error here; the callers notice it,
// since empty text is no JSON object and holds no fire lines.
std::string readFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Great-circle distance by the haversine formula: degrees in, metres out, as the radius is in
// metres. A difference of 0.00072 degrees of latitude comes to about 80 m.
double metresBetween(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  const double a = std::pow(std::sin((lat2 - lat1) * kRad / 2), 2) +
                   std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::pow(std::sin((lon2 - lon1) * kRad / 2), 2);
  return 2 * 6371008.8 * std::asin(std::sqrt(a));
}

// Every position of a geometry, however deep its arrays go.
void positionsOf(const json& coordinates, std::vector<std::pair<double, double>>& out) {
  // The size alone does not mark a position: a line of two points also has two elements, but its
  // first is an array, so the recursion goes on into it.
  if (coordinates.size() == 2 && coordinates[0].is_number()) {
    out.emplace_back(coordinates[0].get<double>(), coordinates[1].get<double>());
    return;
  }
  for (const auto& item : coordinates) positionsOf(item, out);
}

// The pointer returned points into `collection`, which must outlive it. The kind is compared first
// because reading an absent key of a const json is undefined, and features of other kinds need not
// have a name.
const json* featureOf(const json& collection, const std::string& kind, const std::string& name) {
  for (const auto& f : collection["features"]) {
    if (f["properties"]["kind"] == kind && f["properties"]["name"] == name) return &f;
  }
  return nullptr;
}

TEST(GeoJsonTest, TheShippedDayIsAFeatureCollectionInLongitudeLatitudeOrderWithEveryFire) {
  // With exceptions turned off, malformed text gives a discarded value, which the next assertion
  // reports as a plain failure.
  const json day = json::parse(readFile(KELTO_SHIPPED_GEOJSON_PATH), nullptr, false);
  ASSERT_TRUE(day.is_object()) << "not valid JSON";
  EXPECT_EQ(day["type"], "FeatureCollection");
  ASSERT_TRUE(day["features"].is_array());
  for (const auto& f : day["features"]) {
    SCOPED_TRACE(f.dump().substr(0, 120));
    EXPECT_EQ(f["type"], "Feature");
    ASSERT_TRUE(f["properties"].is_object());
    std::vector<std::pair<double, double>> positions;
    positionsOf(f["geometry"]["coordinates"], positions);
    ASSERT_FALSE(positions.empty());
    // The day is in Berlin, near 13.4 east and 52.5 north: a swapped pair lands in Ethiopia.
    for (const auto& [lon, lat] : positions) {
      EXPECT_NEAR(lon, 13.43, 0.1);
      EXPECT_NEAR(lat, 52.51, 0.1);
    }
  }

  // Each delegate call the day promises is a fire Point at the place the host was given.
  const std::regex fired(R"((\S+ \S+)  fired (\S+) \((\w+)\): [^(]*\(([-0-9.]+), ([-0-9.]+)\))");
  std::istringstream expected(readFile(KELTO_SHIPPED_EXPECTED_PATH));
  std::string line;
  int fires = 0;
  while (std::getline(expected, line)) {
    std::smatch m;
    // The groups are time, recipe, confidence, latitude and longitude. The whole line must match,
    // so the day's other lines are passed over.
    if (!std::regex_match(line, m, fired)) continue;
    SCOPED_TRACE(line);
    ++fires;
    bool found = false;
    for (const auto& f : day["features"]) {
      const json& p = f["properties"];
      // The kind goes first here too: only a fire is sure to have the keys read after it.
      if (p["kind"] != "fire" || p["recipe"] != m[2].str() || p["time"] != m[1].str()) continue;
      found = true;
      EXPECT_EQ(p["confidence"], m[3].str());
      EXPECT_EQ(f["geometry"]["type"], "Point");
      // The numbers are compared exactly, so the map must carry the coordinates to the same digits
      // as the printed line.
      EXPECT_EQ(f["geometry"]["coordinates"], json::array({std::stod(m[5].str()), std::stod(m[4].str())}));
    }
    EXPECT_TRUE(found);
  }
  // Without this count, an unreadable expected file or a changed line format would match nothing
  // and the loop above would pass without checking a fire.
  EXPECT_EQ(fires, 5);

  // The quiet reasons the day prints are on the map too.
  const json* cooldown = nullptr;
  for (const auto& f : day["features"]) {
    if (f["properties"]["kind"] == "quiet" && f["properties"]["time"] == "2026-03-03 08:25:00") cooldown = &f;
  }
  ASSERT_NE(cooldown, nullptr);
  EXPECT_EQ((*cooldown)["properties"]["recipe"], "leftHome");
  EXPECT_EQ((*cooldown)["properties"]["reason"], "in its cooldown until 2026-03-03 19:52:00");
}

TEST(GeoJsonTest, AVisitIsWhereAndWhenTheLibraryRecordedItWithTheDatesOffset) {
  // Written out of order (a later file uploaded first), each visit recorded by two listeners; the
  // departure from home was recorded at the position rounded once home was known.
  std::vector<nlohmann::json> records;
  // Eight records make four visits: 3, 4 and 7 share one arrival date and fold into the first, 12
  // and 13 into the third, and 14 is of another type and gives none.
  addRecords(
      R"({"event_type":15,"event_time":900,"session_event_id":7,"details":{"type":"Departure","arrival":"2026-03-02 08:03:20 +0000","departure":"2026-03-02 08:18:30 +0000","latitude":"52.520418","longitude":"13.405172"}}
{"event_type":15,"event_time":500,"session_event_id":3,"details":{"type":"Arrival","arrival":"2026-03-02 08:03:20 +0000","latitude":"52.520418","longitude":"13.405172"}}
{"event_type":15,"event_time":500,"session_event_id":4,"details":{"type":"Arrival","arrival":"2026-03-02 08:03:20 +0000","latitude":"52.520418","longitude":"13.405172"}}
{"event_type":15,"event_time":1200,"session_event_id":9,"details":{"type":"Departure","arrival":"2026-03-02 09:00:00 +0000","departure":"2026-03-02 09:30:00 +0000","latitude":"52.52","longitude":"13.405"}}
{"event_type":15,"event_time":1500,"session_event_id":12,"details":{"type":"Arrival","arrival":"2026-03-02 09:45:00 +0000","latitude":"52.5","longitude":"13.45"}}
{"event_type":15,"event_time":1500,"session_event_id":13,"details":{"type":"Arrival","arrival":"2026-03-02 09:45:00 +0000","latitude":"52.5","longitude":"13.45"}}
{"event_type":2,"event_time":1600,"session_event_id":14,"details":{"latitude":"52.6","longtitude":"13.5"}}
{"event_type":15,"event_time":1700,"session_event_id":15,"details":{"type":"Arrival","latitude":"52.7","longitude":"13.6"}}
)",
      records);
  struct Expected {
    double latitude, longitude;
    const char* arrival;
    const char* departure;  // nullptr: the visit goes on
  };
  const std::vector<Expected> expected = {
      {52.520418, 13.405172, "2026-03-02 08:03:20 +0000", "2026-03-02 08:18:30 +0000"},
      // A departure whose arrival was never recorded (it began before the day) stands on its own.
      {52.52, 13.405, "2026-03-02 09:00:00 +0000", "2026-03-02 09:30:00 +0000"},
      {52.5, 13.45, "2026-03-02 09:45:00 +0000", nullptr},
      // A record without its date: the map says it is unknown rather than inventing one.
      {52.7, 13.6, nullptr, nullptr},
  };
  DayMap day;
  day.visits = recordedVisits(records);
  // The recognition moments (the records' times) are nowhere on the map.
  const json map = json::parse(dayGeoJson(Scenario{}, day, [](Time) { return std::string("recognised"); }));
  std::vector<const json*> visits;
  for (const auto& f : map["features"]) {
    if (f["properties"]["kind"] == "visit") visits.push_back(&f);
  }
  // An assertion that stops the test, since the loop below indexes `visits` by the length of
  // `expected`.
  ASSERT_EQ(visits.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const Expected& e = expected[i];
    const json& f = *visits[i];
    EXPECT_EQ(f["geometry"]["coordinates"], json::array({e.longitude, e.latitude}));
    // An unknown date has to be present as null; leaving the key out would not do, as it is read
    // from a const json.
    EXPECT_EQ(f["properties"]["arrival"], e.arrival ? json(e.arrival) : json(nullptr));
    EXPECT_EQ(f["properties"]["departure"], e.departure ? json(e.departure) : json(nullptr));
  }
}

TEST(GeoJsonTest, PlacesAreClosedCirclesOfTheirRadiusAndHomeIsRoundedAsTheHostReceivesIt) {
  Scenario scenario;
  scenario.home = StoredPlace{{52.520418, 13.405172}, 80};
  scenario.work = StoredPlace{{-33.8688, 151.2093}, 120};
  scenario.geofences.push_back({"pier", {60.1699, 24.9384}, 500, {}});
  DayMap day;
  day.track = {{0, {52.52, 13.4}}};  // one position is no line
  const json map = json::parse(dayGeoJson(scenario, day, [](Time) { return std::string("t"); }));
  EXPECT_EQ(featureOf(map, "track", "track"), nullptr);

  struct Case {
    const char* kind;
    const char* name;
    double latitude, longitude, radius;
  };
  // Only home's centre differs from the scenario's: 52.520418, 13.405172 becomes 52.52, 13.405,
  // while work and the geofence keep their four decimals.
  for (const Case& c : {Case{"home", "Home", 52.52, 13.405, 80}, Case{"work", "Work", -33.8688, 151.2093, 120},
                        Case{"geofence", "pier", 60.1699, 24.9384, 500}}) {
    SCOPED_TRACE(c.name);
    const json* f = featureOf(map, c.kind, c.name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ((*f)["geometry"]["type"], "Polygon");
    const json& ring = (*f)["geometry"]["coordinates"][0];
    // The smallest closed ring is a triangle with its first position repeated at the end, hence
    // four.
    ASSERT_GE(ring.size(), 4u);
    EXPECT_EQ(ring.front(), ring.back());
    for (const auto& vertex : ring) {
      // One percent is 0.8 m for home. The rounding moves its centre by about 48 m, so a circle
      // drawn around the unrounded position would fail.
      EXPECT_NEAR(metresBetween(c.latitude, c.longitude, vertex[1].get<double>(), vertex[0].get<double>()), c.radius,
                  c.radius * 0.01);
    }
  }
}

}  // namespace
}  // namespace replay
