/*
 * Checks how a JSON scenario is parsed, how its mistakes are worded and ordered, and how times are
 * read. Most tests start from one well-formed text, swap a piece of it, parse the result and
 * compare the error lines word for word, so the wording and the line layout of that text are both
 * pinned here. A parse gives either a scenario or a list of errors, and beside errors it may still
 * hand on the parts that read well. Later tests cover the merging of several error lists into one
 * report, and the example documents that accompany the program.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Scenario.h"

namespace replay {
namespace {

// A small scenario every case below breaks in one place; line numbers matter.
const std::string kValid = R"({
  "start": "2026-03-02T06:30:00Z",
  "home": {"latitude": 52.52, "longitude": 13.405, "radius": 80},
  "geofences": [
    {"id": "office", "latitude": 52.5, "longitude": 13.45, "radius": 150}
  ],
  "recipes": [
    {
      "name": "atOffice",
      "trigger": {"kind": "whenEntersGeofences", "geofences": ["office"],
                  "conditions": [{"kind": "arrivedBy", "activity": "Walking"}]},
      "window": {"from": 7, "to": 18},
      "cooldown": {"oncePer": 30, "unit": "Minutes"}
    }
  ],
  "services": {"/place/detect": [{"status": 200, "body": {"places": []}}, {"status": 500}]},
  "timeline": [
    {"at": "2026-03-02T08:30:00Z", "arrive": {"latitude": 52.5, "longitude": 13.45}},
    {"advance": 30, "location": [{"latitude": 52.5, "longitude": 13.45, "accuracy": 12}]},
    {"at": "2026-03-02T10:00:00+01:00", "note": "09:00 in UTC"}
  ]
})";

std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // The check is non-fatal because gtest's ASSERT macros return without a value and cannot stand
  // in a function that returns a string. Printing the pattern shows which edit no longer matches
  // after the base text has changed.
  EXPECT_NE(at, std::string::npos) << from;
  std::string out = text;
  // std::string::replace throws std::out_of_range when given npos, so after a miss the text goes
  // back unchanged and the test runs on.
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

TEST(ScenarioTest, ReadsEveryPartOfAWellFormedScenario) {
  const ParseResult result = parseScenario(kValid);
  // gtest evaluates the streamed message only on failure, so the error is dereferenced only when
  // there is one. The fatal form also leaves the test before the scenario below is dereferenced.
  ASSERT_FALSE(result.error) << result.error->text("s.json");
  const Scenario& s = *result.scenario;
  // Times are seconds since 1970 in UTC: 06:30 is 5400 seconds before 08:00, which is 1772438400.
  EXPECT_EQ(s.start, 1772433000.0);
  ASSERT_TRUE(s.home);
  EXPECT_EQ(s.home->radius, 80);
  ASSERT_EQ(s.recipes.size(), 1u);
  EXPECT_EQ(s.recipes[0].trigger.kind, "whenEntersGeofences");
  EXPECT_EQ(s.recipes[0].trigger.conditions.at(0).activity, "Walking");
  EXPECT_EQ(s.recipes[0].window, std::make_pair(7, 18));
  EXPECT_EQ(s.recipes[0].cooldown, std::make_pair(30, std::string("Minutes")));
  EXPECT_EQ(s.recipes[0].origin.line, 8);
  EXPECT_EQ(s.recipes[0].trigger.origin.field, "recipes[0].trigger");
  ASSERT_EQ(s.services.at("/place/detect").size(), 2u);
  // The file has a space after the colon and the expected body has none: the body is kept as
  // compact JSON, not as the text cut from the file.
  EXPECT_EQ(s.services.at("/place/detect")[0].body, R"({"places":[]})");
  EXPECT_EQ(s.services.at("/place/detect")[1].status, 500);
  // A reply that gives no body yields an empty string, not "null" or "{}".
  EXPECT_EQ(s.services.at("/place/detect")[1].body, "");
  ASSERT_EQ(s.timeline.size(), 3u);
  EXPECT_EQ(s.timeline[0].action, Step::Action::Arrive);
  // The arrive step names no accuracy, so 10 is the fallback; the reading in the next step brings
  // its own 12.
  EXPECT_EQ(s.timeline[0].place.accuracy, 10);
  EXPECT_EQ(s.timeline[1].advance, 30);
  EXPECT_EQ(s.timeline[1].readings.at(0).accuracy, 12);
  // 10:00 at +01:00 is 09:00 UTC, 3600 seconds after 1772438400.
  EXPECT_EQ(*s.timeline[2].at, 1772442000.0);
  EXPECT_EQ(s.timeline[2].origin.line, 20);
}

// Every text carries one fault and must give exactly one error, so a fault may not drag others
// behind it. The step with both "arrive" and "location" shows this: it is refused as a whole, and
// its empty "arrive" object is not reported as well for lacking coordinates.
TEST(ScenarioTest, AFaultGivesOneErrorNamingTheFieldAndItsLine) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"syntax error inside a member", replaced(kValid, R"("radius": 150})", R"("radius": 150,})"),
       "s.json:5: geofences[0].radius: not valid JSON: syntax error while parsing object key - unexpected '}'; "
       "expected string literal"},
      {"empty file", "",
       "s.json:1: not valid JSON: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {"missing start", replaced(kValid, R"("start": "2026-03-02T06:30:00Z",)", ""), "s.json:1: missing \"start\""},
      {"malformed time", replaced(kValid, "2026-03-02T06:30:00Z", "2026-03-02 06:30"),
       "s.json:2: start: \"2026-03-02 06:30\" is not a time like 2026-03-03T07:45:00Z (or with an offset, +01:00)"},
      {"a date that does not exist", replaced(kValid, "2026-03-02T08:30:00Z", "2026-02-30T08:30:00Z"),
       "s.json:18: timeline[0].at: \"2026-02-30T08:30:00Z\" is not a time like 2026-03-03T07:45:00Z (or with an "
       "offset, +01:00)"},
      {"unknown field", replaced(kValid, R"("name": "atOffice",)", R"("name": "atOffice", "colour": 3,)"),
       "s.json:9: recipes[0].colour: unknown field (expected one of name, trigger, window, cooldown)"},
      {"wrong type", replaced(kValid, R"("oncePer": 30)", R"("oncePer": "30")"),
       "s.json:13: recipes[0].cooldown.oncePer: must be a whole number"},
      {"unknown builder", replaced(kValid, "whenEntersGeofences", "whenArrives"),
       "s.json:10: recipes[0].trigger.kind: \"whenArrives\" is not one of whenEntersPoi, whenExitsPoi, "
       "whenEntersPersonalizedPlace, whenExitsPersonalizedPlace, whenEntersGeofences, whenExitsGeofences"},
      {"unknown activity", replaced(kValid, R"("activity": "Walking")", R"("activity": "walking")"),
       "s.json:11: recipes[0].trigger.conditions[0].activity: \"walking\" is not one of Automotive, Cycling, "
       "Running, Stationary, Walking, Unknown"},
      {"geofence never defined", replaced(kValid, R"(["office"])", R"(["office", "gym"])"),
       "s.json:10: recipes[0].trigger.geofences[1]: no geofence \"gym\" is defined in \"geofences\""},
      {"latitude out of range",
       replaced(kValid, R"("latitude": 52.5, "longitude": 13.45, "radius")",
                R"("latitude": 152.5, "longitude": 13.45, "radius")"),
       "s.json:5: geofences[0].latitude: must lie between -90 and 90"},
      {"time going back", replaced(kValid, "2026-03-02T10:00:00+01:00", "2026-03-02T08:00:00Z"),
       "s.json:20: timeline[2].at: goes back in time (the clock is already past it)"},
      {"two actions in a step", replaced(kValid, R"({"advance": 30, "location")", R"({"arrive": {}, "location")"),
       "s.json:19: timeline[1]: holds more than one action (arrive, depart, location, significantChange, motion)"},
      {"a step that does nothing", replaced(kValid, R"({"at": "2026-03-02T10:00:00+01:00", )", R"({)"),
       "s.json:20: timeline[2]: does nothing: give \"at\" or \"advance\", or an action"},
      {"unknown service", replaced(kValid, R"("/place/detect")", R"("/place/find")"),
       "s.json:16: services./place/find: unknown field (expected one of /personalized_places/detect, /place/detect, "
       "/activity_v2/detect, /event, /personalized_places/identify)"},
      {"status out of range", replaced(kValid, R"("status": 500)", R"("status": 42)"),
       "s.json:16: services./place/detect[1].status: must be an HTTP status from 100 to 599"},
      {"recipe name used twice",
       replaced(kValid, R"(  ],
  "services")",
                R"(  , {"name": "atOffice", "trigger": {"kind": "whenEntersPoi", "poiType": "Cafe"}}],
  "services")"),
       "s.json:15: recipes[1].name: \"atOffice\" is used twice"},
      {"no recipes", R"({"start": "2026-03-02T06:30:00Z",
  "recipes": [],
  "timeline": []})",
       "s.json:2: recipes: must hold at least one recipe"},
      {"unknown time zone", replaced(kValid, R"("start")", R"("timeZone": "Mars/Olympus", "start")"),
       "s.json:2: timeZone: \"Mars/Olympus\" is not a time zone of this system (/usr/share/zoneinfo)"},
  };
  for (const Case& c : cases) {
    // All cases share the checks below, so only this trace tells which one failed.
    SCOPED_TRACE(c.name);
    const ParseResult result = parseScenario(c.text);
    EXPECT_FALSE(result.scenario);
    // This has to be fatal because the next check dereferences the error. It ends the whole test,
    // so the cases after a failing one are not run.
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->text("s.json"), c.error);
    EXPECT_EQ(result.errors.size(), 1u);
  }
}

// Each input passes one limit on depth, number size, time span, step count or file size, and must
// end in a single error instead of one for every element concerned.
TEST(ScenarioTest, AHostileFileIsRefusedWithOneLineInsteadOfCrashingOrRunningForHours) {
  // The brackets balance, so this is well-formed JSON and only the depth limit of 512 can refuse
  // it.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  std::string steps;
  // 34560000 seconds are 400 days, the largest advance a single step may hold, so each step is in
  // range by itself. The clock already stands 2 hours and 30 seconds past the start, so the first
  // of them crosses the span limit, and the other 999 must add no errors.
  for (int i = 0; i < 1000; ++i) steps += R"({"advance": 34560000},)";
  // A comma left at the end would be a syntax error and would hide the limit under test.
  steps.pop_back();
  std::string manySteps;
  // The loop includes the limit itself and so writes 100001 steps; with the two steps that stay in
  // front of them the message counts 100003.
  for (std::size_t i = 0; i <= kMaxSteps; ++i) manySteps += R"({"advance": 1},)";
  manySteps.pop_back();
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ten thousand levels in a reply body",
       replaced(kValid, R"({"status": 500})", R"({"status": 500, "body": )" + deep + "}"),
       "s.json:16: services./place/detect[1].body: not valid JSON: nested deeper than 512 levels"},
      {"ten thousand levels in a note", replaced(kValid, R"("note": "09:00 in UTC")", R"("note": )" + deep),
       "s.json:20: timeline[2].note: not valid JSON: nested deeper than 512 levels"},
      {"a number beyond the double range", replaced(kValid, R"("latitude": 52.52)", R"("latitude": 1e999)"),
       "s.json:3: home.latitude: not valid JSON: the number 1e999 lies beyond the range of a double (about 1.8e308)"},
      {"a negative one", replaced(kValid, R"("radius": 150)", R"("radius": -2E+400)"),
       "s.json:5: geofences[0].radius: not valid JSON: the number -2E+400 lies beyond the range of a double (about "
       "1.8e308)"},
      {"a whole number of 400 digits", replaced(kValid, R"("oncePer": 30)", R"("oncePer": 1)" + std::string(400, '0')),
       "s.json:13: recipes[0].cooldown.oncePer: not valid JSON: the number 100000000000000000000... lies beyond the "
       "range of a double (about 1.8e308)"},
      {"year 9999", replaced(kValid, "2026-03-02T10:00:00+01:00", "9999-12-31T10:00:00Z"),
       "s.json:20: timeline[2].at: lies more than 400 days from \"start\" (a replay spans at most that)"},
      {"a thousand 400-day advances",
       replaced(kValid, R"({"at": "2026-03-02T10:00:00+01:00", "note": "09:00 in UTC"})", steps),
       "s.json:20: timeline[2].advance: lies more than 400 days from \"start\" (a replay spans at most that)"},
      {"a motion sample far in the past",
       replaced(kValid, R"("note": "09:00 in UTC")",
                R"("motion": [{"activity": "walking", "start": "1971-01-01T00:00:00Z"}])"),
       "s.json:20: timeline[2].motion[0].start: lies more than 400 days from \"start\" (a replay spans at most that)"},
      {"too many steps", replaced(kValid, R"({"at": "2026-03-02T10:00:00+01:00", "note": "09:00 in UTC"})", manySteps),
       "s.json:17: timeline: holds 100003 steps; a replay plays at most 100000"},
      {"a control character quoted from the file", replaced(kValid, "2026-03-02T06:30:00Z", "2026\\n03"),
       "s.json:2: start: \"2026\\u000a03\" is not a time like 2026-03-03T07:45:00Z (or with an offset, +01:00)"},
      {"a file too big", std::string(kMaxScenarioBytes + 1, ' '),
       "s.json:1: is larger than 16 MiB (a scenario holds at most that)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseResult result = parseScenario(c.text);
    EXPECT_FALSE(result.scenario);
    // Fatal, because the next check indexes the list.
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].text("s.json"), c.error);
  }
}

TEST(ScenarioTest, EveryMistakeOfAFileIsReportedAtOnceInTheOrderOfItsLines) {
  // Five mistakes in five places: the recipe's window and its cooldown, a geofence, a step, and
  // an unknown field next to a good one; the good parts around them are still read.
  std::string text = replaced(kValid, R"("from": 7)", R"("from": "7")");
  text = replaced(text, R"("unit": "Minutes")", R"("unit": "Weeks")");
  text = replaced(text, R"("radius": 150})", R"("radius": "wide"})");
  text = replaced(text, R"({"advance": 30, )", R"({"advance": -30, )");
  text = replaced(text, R"("home": {)", R"("hmoe": 1, "home": {)");
  const ParseResult result = parseScenario(text);
  EXPECT_FALSE(result.scenario);
  std::vector<std::string> lines;
  for (const auto& e : result.errors) lines.push_back(e.text("s.json"));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "s.json:3: hmoe: unknown field (expected one of start, timeZone, home, work, geofences, "
                       "recipes, services, timeline, track)",
                       "s.json:5: geofences[0].radius: must be a number",
                       "s.json:12: recipes[0].window.from: must be a whole number",
                       "s.json:13: recipes[0].cooldown.unit: \"Weeks\" is not one of Testing, Minutes, Hours, Days",
                       "s.json:19: timeline[1].advance: must lie between 0 and 3.456e+07",
                   }));
  // The single error and the list must agree: the first is the front of the second.
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->text("s.json"), lines.front());
  EXPECT_FALSE(result.moreErrors);

  // The recipe that names the broken geofence is not a mistake of its own.
  for (const auto& line : lines) EXPECT_EQ(line.find("no geofence"), std::string::npos) << line;
}

TEST(ScenarioTest, AFileWithManyMistakesListsTheFirstOnesAndSaysThereAreMore) {
  std::string steps;
  for (int i = 0; i < 30; ++i)
    steps += R"({"advance": "soon"},)"
             "\n";
  // The valid closing step follows the comma left by the loop, so the array stays well-formed.
  const ParseResult result =
      parseScenario(replaced(kValid, R"({"at": "2026-03-02T10:00:00+01:00", "note": "09:00 in UTC"})",
                             steps + R"({"at": "2026-03-02T10:00:00+01:00"})"));
  ASSERT_EQ(result.errors.size(), kMaxScenarioErrors);
  EXPECT_TRUE(result.moreErrors);
  EXPECT_EQ(result.errors.front().text("s.json"), "s.json:20: timeline[2].advance: must be a number");
  EXPECT_EQ(result.errors.back().text("s.json"), "s.json:39: timeline[21].advance: must be a number");
}

// The first two steps each hold a position and are refused one by one, while the third, with only
// a time and a note, passes. The second parse turns the arrival into a note and the location into
// motion, after which the same track is accepted.
TEST(ScenarioTest, BesideATrackOnlyTheClockNotesAndMotionMayStandInTheTimeline) {
  const ParseResult result = parseScenario(replaced(kValid, R"("start")", R"("track": "day.gpx", "start")"));
  std::vector<std::string> lines;
  for (const auto& e : result.errors) lines.push_back(e.text("s.json"));
  const std::string why =
      "a scenario with a \"track\" takes its positions from the track: only \"motion\", \"note\", "
      "\"at\" and \"advance\" may stand beside it";
  EXPECT_EQ(lines, (std::vector<std::string>{"s.json:18: timeline[0]: " + why, "s.json:19: timeline[1]: " + why}));

  const ParseResult notes =
      parseScenario(replaced(replaced(replaced(kValid, R"("start")", R"("track": "day.gpx", "start")"),
                                      R"("arrive": {"latitude": 52.5, "longitude": 13.45})", R"("note": "at the gym")"),
                             R"("location": [{"latitude": 52.5, "longitude": 13.45, "accuracy": 12}])",
                             R"("motion": [{"activity": "walking"}])"));
  // The message dereferences the error, which relies on a parse without a scenario having set one.
  ASSERT_TRUE(notes.scenario) << notes.error->text("s.json");
  // The test creates no such file: the parsed scenario keeps the path as it was written.
  EXPECT_EQ(notes.scenario->track, "day.gpx");
}

TEST(ScenarioTest, BesideMistakesWhatReadWellIsKeptForTheBuildersAndTheTrack) {
  std::string text = replaced(kValid, R"("start": "2026-03-02T06:30:00Z")", R"("start": "06:30", "track": "day.gpx")");
  text = replaced(text, R"("radius": 150}
  ],)",
                  R"("radius": 150},
    {"id": "gym", "latitude": 152.5, "longitude": 13.4, "radius": 60}
  ],)");
  text = replaced(text, R"(  ],
  "services")",
                  R"(    ,{"name": "atGym", "trigger": {"kind": "whenEntersGeofences", "geofences": ["gym"]}},
    {"name": "farFromGym", "trigger": {"kind": "whenEntersGeofences", "geofences": ["office"],
     "conditions": [{"kind": "isFartherThanGeofences", "geofences": ["gym"], "kilometers": 1}]}},
    {"name": "late", "trigger": {"kind": "whenEntersGeofences", "geofences": ["office"]}, "window": {"from": 20}},
    {"name": "odd", "trigger": {"kind": "whenEntersGeofences", "geofences": ["office"]}, "colour": "red"},
    {"name": "atOfficeToo", "trigger": {"kind": "whenEntersGeofences", "geofences": ["office"]}}
  ],
  "services")");
  // atGym names the gym in its trigger and farFromGym in a condition, late lacks the end of its
  // window and odd has an unknown field. Each is left out whole, even though its other fields are
  // good. The two that fail only because of the gym add no error, which keeps the count at six.
  const ParseResult result = parseScenario(text);
  EXPECT_FALSE(result.scenario);
  // The start, the gym's latitude, late's window, odd's colour, the two positions beside the track.
  ASSERT_EQ(result.errors.size(), 6u);
  // The partial result has a member of its own and scenario stays empty, so a caller cannot take a
  // file with mistakes for a complete one.
  ASSERT_TRUE(result.readWell);
  const Scenario& s = *result.readWell;
  // Naming the broken geofence, in the trigger or in a condition, leaves nothing to build.
  std::vector<std::string> names;
  for (const auto& r : s.recipes) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"atOffice", "atOfficeToo"}));
  // NaN compares unequal even to itself, so EXPECT_EQ cannot check it. It marks the start as
  // unread, where 0 would be a real time in 1970.
  EXPECT_TRUE(std::isnan(s.start));
  EXPECT_EQ(s.track, "day.gpx");

  // Text that is no JSON leaves nothing read.
  EXPECT_FALSE(parseScenario("{\"start\": ").readWell);
}

TEST(ScenarioTest, OneRunListsTheFilesMistakesInTheOrderOfTheirLinesThenTheTracksUpToTheLimit) {
  // The message repeats the line number, so the expected strings show the order at a glance: at(5)
  // prints as "s.json:5: f: m5".
  auto at = [](int line) { return ScenarioError{Origin{"f", line}, "m" + std::to_string(line)}; };
  // Both ends are included: lines(10, 29) gives twenty errors, exactly as many as are listed.
  auto lines = [&](int from, int to) {
    std::vector<ScenarioError> out;
    for (int line = from; line <= to; ++line) out.push_back(at(line));
    return out;
  };
  const ScenarioError track{Origin{"trk[0]", 7}, "bad"};
  const std::string more = "s.json: more mistakes follow; only the first 20 are listed";
  struct Case {
    const char* name;
    std::vector<ScenarioError> read;
    bool moreRead;
    std::vector<ScenarioError> refused;
    bool withTrack;
    std::vector<std::string> first;  // the lines expected first
    std::size_t count;
    std::string last;
  };
  const std::vector<Case> cases = {
      {"merged by line",
       {at(5), at(14)},
       false,
       {at(10), at(2)},
       true,
       {"s.json:2: f: m2", "s.json:5: f: m5", "s.json:10: f: m10", "s.json:14: f: m14"},
       5,
       "t.gpx:7: trk[0]: bad"},
      {"a refusal before the reader's first twenty",
       lines(10, 29),
       true,
       {at(1)},
       false,
       {"s.json:1: f: m1", "s.json:10: f: m10"},
       21,
       more},
      {"the twenty-first pushes out the track", lines(1, 19), false, {at(30)}, true, {"s.json:1: f: m1"}, 21, more},
      {"twenty in all", lines(1, 19), false, {}, true, {"s.json:1: f: m1"}, 20, "t.gpx:7: trk[0]: bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = mistakeLines(c.read, c.moreRead, c.refused, c.withTrack ? std::optional(track) : std::nullopt,
                                  "s.json", "t.gpx");
    // The count is checked fatally first, because the lines below step into the list and take its
    // last element.
    ASSERT_EQ(got.size(), c.count);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(c.first.size())), c.first);
    EXPECT_EQ(got.back(), c.last);
  }
}

TEST(ScenarioTest, TimesReadInUtcOrWithTheirOffset) {
  struct Case {
    const char* text;
    std::optional<Time> time;
  };
  // The three forms for 1772438400 name one instant: 09:30 less 1:30 and 03:00 plus 5:00 are both
  // 08:00 UTC. A time is refused without a zone, with an offset lacking its colon, with hour 24 or
  // month 13, or with text after the zone.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0.0},
      {"2026-03-02T08:00:00Z", 1772438400.0},
      {"2026-03-02T09:30:00+01:30", 1772438400.0},
      {"2026-03-02T03:00:00-05:00", 1772438400.0},
      {"2026-03-02T08:00:00", std::nullopt},
      {"2026-03-02T08:00:00+0100", std::nullopt},
      {"2026-03-02T24:00:00Z", std::nullopt},
      {"2026-13-02T08:00:00Z", std::nullopt},
      {"2026-03-02T08:00:00Zjunk", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseTime(c.text), c.time);
  }
}

TEST(ScenarioTest, TheReadmesCompleteExampleAndTheShippedDayAreWellFormed) {
  std::ifstream readme(KELTO_README_PATH);
  std::ostringstream text;
  text << readme.rdbuf();
  const std::string all = text.str();
  // Only the first JSON block of the README is tested, so a fragment placed before the complete
  // example would be parsed in its stead.
  const auto begin = all.find("```json\n");
  ASSERT_NE(begin, std::string::npos);
  const auto end = all.find("```", begin + 8);
  ASSERT_NE(end, std::string::npos);
  // The opening fence with its line break is 8 characters long. Lines in an error count from the
  // start of the block, not of the README.
  const ParseResult example = parseScenario(all.substr(begin + 8, end - begin - 8));
  EXPECT_FALSE(example.error) << example.error->text("README.md");

  std::ifstream shipped(KELTO_SHIPPED_SCENARIO_PATH);
  std::ostringstream day;
  day << shipped.rdbuf();
  // A file that cannot be opened leaves the text empty, which is refused as invalid JSON, so a
  // wrong path fails the test instead of passing unseen.
  const ParseResult commute = parseScenario(day.str());
  EXPECT_FALSE(commute.error) << commute.error->text("commuters-day.json");
}

}  // namespace
}  // namespace replay
