/*
 * Checks how a GPX 1.1 document becomes a list of timed fixes, and how an unusable one is refused
 * with a single error. Most texts are a short body wrapped in a fixed two-line head, read against
 * a common start time, with results and error lines compared exactly. The tests go from
 * well-formed points through numbers split by markup and a scenario without a usable start to a
 * table of refused documents.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Track.h"

namespace replay {
namespace {

constexpr Time kStart = 1772438400.0;  // 2026-03-02T08:00:00Z

std::string gpx(const std::string& body, const std::string& version = "1.1") {
  return "<?xml version=\"1.0\"?>\n<gpx version=\"" + version +
         "\" xmlns=\"http://www.topografix.com/GPX/1/1\" xmlns:x=\"urn:x\">\n" + body + "</gpx>\n";
}

TEST(TrackTest, ReadsTrackAndRoutePointsInOrderWithTheirTimesAndAccuracies) {
  const TrackResult track = readTrack(gpx(R"(<trk><trkseg>
  <trkpt lat="52.5" lon="13.45"><time>2026-03-02T08:00:00Z</time><hdop>1.5</hdop></trkpt>
  <trkpt lat="52.5001" lon="13.4501"><time>2026-03-02T08:00:10.250Z</time>
    <extensions><x:fix><x:accuracy>4</x:accuracy></x:fix></extensions><hdop>9</hdop></trkpt>
</trkseg></trk>
<rte><rtept lat="-33.8688" lon="151.2093"><time>2026-03-02T09:00:20+01:00</time></rtept></rte>
)"),
                                      kStart);
  ASSERT_FALSE(track.error) << track.error->text("t.gpx");
  ASSERT_EQ(track.fixes.size(), 3u);
  EXPECT_EQ(track.fixes[0].time, kStart);
  EXPECT_EQ(track.fixes[0].point.latitude, 52.5);
  EXPECT_EQ(track.fixes[0].accuracy, 1.5 * kMetresPerHdop);
  // 10.25 has an exact binary form, so the times can be compared with plain equality.
  EXPECT_EQ(track.fixes[1].time, kStart + 10.25);
  EXPECT_EQ(track.fixes[1].accuracy, 4.0);  // the extension wins over the hdop
  // 09:00:20 at +01:00 is 08:00:20 UTC, 20 seconds after the start; the route point follows the
  // track's points in one list.
  EXPECT_EQ(track.fixes[2].time, kStart + 20);
  EXPECT_EQ(track.fixes[2].point.longitude, 151.2093);
  // This point gives neither an hdop nor an accuracy, so the default applies.
  EXPECT_EQ(track.fixes[2].accuracy, kDefaultTrackAccuracy);
}

TEST(TrackTest, ANumberOrTimeIsReadFromTheWholeTextOfItsElementAcrossCommentsAndCdata) {
  struct Case {
    std::string name;
    std::string children;  // of a point at 52.5, 13.45
    Time time;
    double accuracy;
  };
  // In each case the first piece of text alone would be wrong, and for the two numbers wrong
  // without any error: 1 instead of 1.5, or 4 instead of 4.5. The pieces must be joined before
  // they are converted.
  const std::vector<Case> cases = {
      {"an hdop split by a comment", "<time>2026-03-02T08:00:00Z</time><hdop>1<!-- -->.5</hdop>", kStart,
       1.5 * kMetresPerHdop},
      {"an accuracy partly in CDATA",
       "<time>2026-03-02T08:00:00Z</time><extensions><x:accuracy><![CDATA[4]]>.5</x:accuracy></extensions>", kStart,
       4.5},
      {"a time split by a comment", "<time>2026-03-02T08:00:10<!-- -->.250Z</time>", kStart + 10.25,
       kDefaultTrackAccuracy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackResult track = readTrack(
        gpx("<trk><trkseg><trkpt lat=\"52.5\" lon=\"13.45\">" + c.children + "</trkpt></trkseg></trk>\n"), kStart);
    ASSERT_FALSE(track.error) << track.error->text("t.gpx");
    ASSERT_EQ(track.fixes.size(), 1u);
    EXPECT_EQ(track.fixes[0].time, c.time);
    EXPECT_EQ(track.fixes[0].accuracy, c.accuracy);
  }
}

TEST(TrackTest, WithoutAStartOnlyTheTrackItselfIsJudged) {
  // The scenario's start was a mistake: the track is still read, for its own mistakes.
  constexpr Time kNoStart = std::numeric_limits<Time>::quiet_NaN();
  const std::string years = gpx(R"(<trk><trkseg>
  <trkpt lat="52.5" lon="13.45"><time>1999-03-02T08:00:00Z</time></trkpt>
  <trkpt lat="52.5" lon="13.45"><time>2026-03-02T08:00:00Z</time></trkpt>
</trkseg></trk>
)");
  // The points lie 27 years apart and both are accepted: the 400-day limit counts from the start,
  // not from point to point, and without a start there is nothing to measure against.
  const TrackResult far = readTrack(years, kNoStart);
  ASSERT_FALSE(far.error) << far.error->text("t.gpx");
  EXPECT_EQ(far.fixes.size(), 2u);

  const TrackResult timeless =
      readTrack(gpx("<trk><trkseg>\n<trkpt lat=\"52.5\" lon=\"13.45\"/>\n</trkseg></trk>\n"), kNoStart);
  // A missing time is a mistake whatever the start is, so it is still reported.
  ASSERT_TRUE(timeless.error);
  EXPECT_EQ(timeless.error->text("t.gpx"),
            "t.gpx:4: trk[0].trkseg[0].trkpt[0].time: missing: a replayed track needs the time of every point");
}

TEST(TrackTest, AMalformedHugeOrTimelessTrackIsRefusedWithItsLineAndField) {
  // This point stands exactly at the start, 08:00 UTC, and is valid; the case that goes back in
  // time places it after one at 09:00.
  const std::string point = R"(<trkpt lat="52.5" lon="13.45"><time>2026-03-02T08:00:00Z</time></trkpt>)";
  std::string manyElements;
  // The loop includes the limit and so writes one element too many. At four bytes each they come
  // to about 16 million bytes, below the 32 MiB limit, so the element count is what refuses the
  // text.
  for (std::size_t i = 0; i <= kMaxTrackElements; ++i) manyElements += "<a/>";
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not XML", "<gpx version=\"1.1\"><trk>\n</gpx>", "t.gpx:2: not well-formed XML: Start-end tags mismatch"},
      {"not GPX", "<kml/>", "t.gpx:1: kml: is not a GPX document"},
      {"another version", gpx("", "1.0"), "t.gpx:2: gpx.version: \"1.0\" is not 1.1 (a GPX 1.1 document is read)"},
      {"no points", gpx("<trk><trkseg/></trk>\n"), "t.gpx:2: gpx: holds no track or route point"},
      {"a point without a time",
       gpx("<trk><trkseg>\n" + point + "\n<trkpt lat=\"52.5\" lon=\"13.45\"/>\n</trkseg></trk>\n"),
       "t.gpx:5: trk[0].trkseg[0].trkpt[1].time: missing: a replayed track needs the time of every point"},
      {"a time that is none", gpx("<rte>\n<rtept lat=\"1\" lon=\"2\"><time>yesterday</time></rtept></rte>\n"),
       "t.gpx:4: rte[0].rtept[0].time: \"yesterday\" is not a time like 2026-03-03T07:45:00Z"},
      {"going back in time",
       gpx("<trk><trkseg>\n<trkpt lat=\"1\" lon=\"2\"><time>2026-03-02T09:00:00Z</time></trkpt>\n" + point +
           "</trkseg></trk>\n"),
       "t.gpx:5: trk[0].trkseg[0].trkpt[1].time: goes back in time (the point before it is later)"},
      {"before the start",
       gpx("<trk><trkseg><trkpt lat=\"1\" lon=\"2\"><time>2026-03-01T08:00:00Z</time></trkpt></trkseg></trk>"),
       "t.gpx:3: trk[0].trkseg[0].trkpt[0].time: lies before the scenario's \"start\""},
      {"year 9999",
       gpx("<trk><trkseg><trkpt lat=\"1\" lon=\"2\"><time>9999-03-01T08:00:00Z</time></trkpt></trkseg></trk>"),
       "t.gpx:3: trk[0].trkseg[0].trkpt[0].time: lies more than 400 days from the scenario's \"start\""},
      {"a latitude out of range", gpx("<trk><trkseg><trkpt lat=\"91\" lon=\"2\"/></trkseg></trk>"),
       "t.gpx:3: trk[0].trkseg[0].trkpt[0].lat: must be a latitude from -90 to 90"},
      {"a longitude that is no number", gpx("<trk><trkseg><trkpt lat=\"1\" lon=\"nan\"/></trkseg></trk>"),
       "t.gpx:3: trk[0].trkseg[0].trkpt[0].lon: must be a longitude from -180 to 180"},
      {"a blank latitude", gpx("<trk><trkseg><trkpt lat=\" \" lon=\"2\"/></trkseg></trk>"),
       "t.gpx:3: trk[0].trkseg[0].trkpt[0].lat: must be a latitude from -90 to 90"},
      {"a tab as the longitude", gpx("<trk><trkseg><trkpt lat=\"1\" lon=\"\t\"/></trkseg></trk>"),
       "t.gpx:3: trk[0].trkseg[0].trkpt[0].lon: must be a longitude from -180 to 180"},
      {"a blank hdop",
       gpx("<trk><trkseg><trkpt lat=\"1\" lon=\"2\"><time>2026-03-02T08:00:00Z</time>\n<hdop><![CDATA[ ]]></hdop></trkpt>"
           "</trkseg></trk>"),
       "t.gpx:4: trk[0].trkseg[0].trkpt[0].hdop: must be a number of at least 0"},
      {"an accuracy split by a comment",
       gpx("<trk><trkseg><trkpt lat=\"1\" lon=\"2\"><time>2026-03-02T08:00:00Z</time><extensions>\n"
           "<x:accuracy>1<!-- -->e7</x:accuracy></extensions></trkpt></trkseg></trk>"),
       "t.gpx:3: trk[0].trkseg[0].trkpt[0].accuracy: must lie between 0 and 1e+06 metres"},
      {"a negative hdop",
       gpx("<trk><trkseg><trkpt lat=\"1\" lon=\"2\"><time>2026-03-02T08:00:00Z</time>\n<hdop>-1</hdop></trkpt></trkseg></trk>"),
       "t.gpx:4: trk[0].trkseg[0].trkpt[0].hdop: must be a number of at least 0"},
      {"an accuracy that is no number",
       gpx("<trk><trkseg><trkpt lat=\"1\" lon=\"2\"><time>2026-03-02T08:00:00Z</time><extensions>\n"
           "<x:accuracy>good</x:accuracy></extensions></trkpt></trkseg></trk>"),
       "t.gpx:4: trk[0].trkseg[0].trkpt[0].extensions.accuracy: must be a number of metres"},
      {"too many elements", gpx(manyElements),
       "t.gpx:1: holds more than 4000000 elements (a track holds at most that)"},
      {"too big", std::string(kMaxTrackBytes + 1, ' '), "t.gpx:1: is larger than 32 MiB (a track holds at most that)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackResult track = readTrack(c.text, kStart);
    // An error leaves no fixes at all, even when good points came first, as in the case of the
    // point without a time.
    EXPECT_TRUE(track.fixes.empty());
    // Fatal, because the next check dereferences the error; the cases after a failing one are then
    // not run.
    ASSERT_TRUE(track.error);
    EXPECT_EQ(track.error->text("t.gpx"), c.error);
  }
}

}  // namespace
}  // namespace replay
