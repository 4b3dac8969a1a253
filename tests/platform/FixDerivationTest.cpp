// The dwell detector and the significant-change filter over synthetic tracks: what a phone would
// report as visits and significant changes, derived from raw fixes alone.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/FixDerivation.h"
#include "platform/Geodesy.h"
#include "support/FixTracks.h"

namespace kelto::platform {
namespace {

using testing::TrackBuilder;

constexpr Date kStart = 1772438400.0;
constexpr PlatformCoordinate kPlace{52.52, 13.405};

double distance(PlatformCoordinate a, PlatformCoordinate b) {
  return surfaceDistance(a.latitude, a.longitude, b.latitude, b.longitude);
}

// What the derivation gives for a track: its visit callbacks in order, and how many fixes a
// manager monitoring significant changes from the start is given.
struct Derived {
  std::vector<PlatformVisit> visits;
  int significantChanges = 0;
};

Derived derive(const std::vector<PlatformPosition>& fixes, const FixStreamSettings& settings = {}) {
  Derived out;
  DwellVisitDetector detector(settings);
  std::optional<PlatformCoordinate> lastSignificant;
  for (const auto& fix : fixes) {
    if (auto visit = detector.add(fix)) out.visits.push_back(*visit);
    if (isSignificantChange(lastSignificant, fix, settings)) {
      lastSignificant = fix.coordinate;
      ++out.significantChanges;
    }
  }
  return out;
}

// One stay as it should be reported: an arrival in [arrivalFrom, arrivalTo] near `centre`, and,
// when it ends in the track, a departure in [departureFrom, departureTo].
struct ExpectedVisit {
  Date arrivalFrom, arrivalTo;
  PlatformCoordinate centre;
  double centreWithin;
  std::optional<std::pair<Date, Date>> departure;
};

struct Expected {
  std::vector<PlatformPosition> fixes;
  std::vector<ExpectedVisit> visits;
  int significantChanges;
};

struct TrackCase {
  std::string name;
  std::function<Expected()> build;
};

PlatformCoordinate east(double metres) { return TrackBuilder::offset(kPlace, metres, 0.0); }

std::vector<TrackCase> trackCases() {
  return {
      {"a stay with 5 m of noise arrives at its first fix",
       [] {
         TrackBuilder b(kPlace, kStart);
         b.stay(600, 10, 5, 8);
         return Expected{b.fixes(), {{kStart, kStart, kPlace, 5.0, std::nullopt}}, 1};
       }},
      {"a stay with 30 m of noise and a drive away departs at the last fix inside",
       [] {
         TrackBuilder b(kPlace, kStart);
         b.stay(900, 10, 30, 30);
         const Date lastOfStay = b.now() - 10;
         // The drive starts 10 s after the stay's last fix; its first 110 m (the radius widened by
         // the fixes' accuracy, about 8 s) are still inside.
         b.move(3000, 0, 14, 1);
         // Refreshed at about 500, 1000, ... 2500 m along the drive.
         return Expected{b.fixes(), {{kStart, kStart, kPlace, 15.0, std::pair{lastOfStay + 10, lastOfStay + 18}}}, 6};
       }},
      {"a stay whose fixes drift 60 m is one visit",
       [] {
         TrackBuilder b(kPlace, kStart);
         for (int i = 0; i < 12; ++i) {
           b.stay(100, 10, 10, 15);
           b.jumpTo(TrackBuilder::offset(b.at(), 5, 0));
         }
         // Arrived 300 s in, when the fixes had drifted 10 m: centred about 5 m east.
         return Expected{b.fixes(), {{kStart, kStart, east(5), 10.0, std::nullopt}}, 1};
       }},
      {"one fix 1 km away and back makes no departure",
       [] {
         TrackBuilder b(kPlace, kStart);
         b.stay(600).outlier(1000).stay(300);
         // The stray fix is 1 km from the last significant change, and so is the return.
         return Expected{b.fixes(), {{kStart, kStart, kPlace, 10.0, std::nullopt}}, 3};
       }},
      {"an hour without fixes at the place ends nothing",
       [] {
         TrackBuilder b(kPlace, kStart);
         b.stay(600).gap(3600).stay(300);
         return Expected{b.fixes(), {{kStart, kStart, kPlace, 10.0, std::nullopt}}, 1};
       }},
      {"fixes somewhere else after a gap depart at the last fix before it and arrive where they resume",
       [] {
         TrackBuilder b(kPlace, kStart);
         b.stay(600);
         const Date lastBefore = b.now() - 10;
         b.gap(3600).jumpTo(east(2000));
         const Date resumed = b.now();
         b.stay(600);
         return Expected{b.fixes(),
                         {{kStart, kStart, kPlace, 10.0, std::pair{lastBefore, lastBefore}},
                          {resumed, resumed, east(2000), 10.0, std::nullopt}},
                         2};
       }},
      {"a slow walk past a place makes no visit",
       [] {
         TrackBuilder b(east(-900), kStart);
         b.move(1800, 0, 1.2, 5, 10, 10);
         return Expected{b.fixes(), {}, 4};
       }},
      {"a stop at traffic lights makes no visit",
       [] {
         TrackBuilder b(kPlace, kStart);
         b.move(800, 0, 14, 1).stay(90, 1, 5, 8).move(1000, 0, 14, 1);
         return Expected{b.fixes(), {}, 4};
       }},
      {"a drive makes no visit and a significant change about every 500 m",
       [] {
         TrackBuilder b(kPlace, kStart);
         b.move(10000, 0, 14, 1);
         return Expected{b.fixes(), {}, 20};
       }},
      {"fixes coarser than the radius make no arrival",
       [] {
         TrackBuilder b(kPlace, kStart);
         b.stay(900, 10, 30, 150);
         return Expected{b.fixes(), {}, 1};
       }},
      {"a stay shorter than the dwell time makes no visit",
       [] {
         TrackBuilder b(kPlace, kStart);
         b.stay(280).move(2000, 0, 14, 1);
         return Expected{b.fixes(), {}, 4};
       }},
      {"a minute 300 m away and back makes no departure",
       [] {
         TrackBuilder b(kPlace, kStart);
         b.stay(600).jumpTo(east(300)).stay(60, 10, 5, 10).jumpTo(kPlace).stay(300);
         return Expected{b.fixes(), {{kStart, kStart, kPlace, 10.0, std::nullopt}}, 1};
       }},
      {"an arrival after a drive is dated where the fixes began to stay",
       [] {
         TrackBuilder b(east(-1800), kStart);
         b.move(1800, 0, 14, 1);
         const Date stayed = b.now();
         b.stay(600, 10, 10, 15);
         // The drive's last few fixes already lie within the radius of the stay.
         return Expected{b.fixes(), {{stayed - 10, stayed, kPlace, 10.0, std::nullopt}}, 4};
       }},
  };
}

TEST(FixDerivation, TracksGiveTheVisitsAndSignificantChangesAPhoneWouldReport) {
  for (const auto& c : trackCases()) {
    SCOPED_TRACE(c.name);
    const Expected expected = c.build();
    const Derived derived = derive(expected.fixes);
    EXPECT_EQ(derived.significantChanges, expected.significantChanges);

    std::vector<std::pair<const ExpectedVisit*, bool>> events;  // (visit, is its departure)
    for (const auto& v : expected.visits) {
      events.emplace_back(&v, false);
      if (v.departure) events.emplace_back(&v, true);
    }
    ASSERT_EQ(derived.visits.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      SCOPED_TRACE("callback " + std::to_string(i));
      const PlatformVisit& got = derived.visits[i];
      const ExpectedVisit& want = *events[i].first;
      EXPECT_GE(got.arrivalDate, want.arrivalFrom);
      EXPECT_LE(got.arrivalDate, want.arrivalTo);
      EXPECT_LE(distance(got.coordinate, want.centre), want.centreWithin);
      EXPECT_GE(got.horizontalAccuracy, 0.0);
      EXPECT_LE(got.horizontalAccuracy, 40.0);
      if (events[i].second) {
        EXPECT_GE(got.departureDate, want.departure->first);
        EXPECT_LE(got.departureDate, want.departure->second);
        // The departure names the same stay as its arrival did.
        EXPECT_EQ(got.arrivalDate, derived.visits[i - 1].arrivalDate);
        EXPECT_EQ(got.coordinate.latitude, derived.visits[i - 1].coordinate.latitude);
        EXPECT_EQ(got.coordinate.longitude, derived.visits[i - 1].coordinate.longitude);
      } else {
        EXPECT_EQ(got.departureDate, kDistantFuture);
      }
    }
  }
}

TEST(FixDerivation, AnArrivalIsPlacedAtTheCentreWithTheSpreadAsAccuracy) {
  // Four fixes at the corners of a 40 m square, then one at its centre once the dwell is over.
  const std::vector<std::pair<double, double>> corners{{-20, -20}, {20, -20}, {20, 20}, {-20, 20}};
  std::vector<PlatformPosition> fixes;
  Date t = kStart;
  for (int round = 0; round < 2; ++round) {
    for (auto [e, n] : corners) {
      fixes.push_back(PlatformPosition{TrackBuilder::offset(kPlace, e, n), t, 10.0});
      t += 60.0;
    }
  }
  const Derived derived = derive(fixes);
  ASSERT_EQ(derived.visits.size(), 1u);
  // Dwell reached at the sixth fix (300 s after the first): corners 1-4, then 1 and 2 again.
  const PlatformVisit& v = derived.visits[0];
  EXPECT_EQ(v.arrivalDate, kStart);
  EXPECT_LE(distance(v.coordinate, TrackBuilder::offset(kPlace, 0.0, -20.0 / 3)), 0.01);
  // Root mean square distance from that centre: every fix is 800 m² from the square's middle.
  const double expected = std::sqrt(800.0 - (20.0 / 3) * (20.0 / 3));
  EXPECT_NEAR(v.horizontalAccuracy, expected, 0.01);
}

TEST(FixDerivation, TheDepartureWaitsForTheConfirmationTimeAway) {
  // Arrive, then fixes 200 m away: away at the first, departed once the confirmation time is up.
  struct Case {
    double awaySeconds;
    bool departs;
  };
  for (const Case c : {Case{110, false}, Case{120, true}}) {
    SCOPED_TRACE(c.awaySeconds);
    TrackBuilder b(kPlace, kStart);
    b.stay(310, 10, 0, 10);
    const Date lastInside = b.now() - 10;
    b.jumpTo(east(200)).stay(c.awaySeconds + 1, 10, 0, 10);
    const Derived derived = derive(b.fixes());
    ASSERT_EQ(derived.visits.size(), c.departs ? 2u : 1u);
    if (c.departs) {
      EXPECT_EQ(derived.visits[1].departureDate, lastInside);
    }
  }
}

TEST(FixDerivation, AFixIsASignificantChangeFromExactly500Metres) {
  // The first latitude north of the place that lies 500 m from it by the library's own distance.
  double lo = kPlace.latitude, hi = kPlace.latitude + 0.01;
  while (std::nextafter(lo, hi) < hi) {
    const double mid = lo + (hi - lo) / 2;
    if (mid == lo || mid == hi) break;
    (surfaceDistance(kPlace.latitude, kPlace.longitude, mid, kPlace.longitude) >= 500.0 ? hi : lo) = mid;
  }
  ASSERT_GE(surfaceDistance(kPlace.latitude, kPlace.longitude, hi, kPlace.longitude), 500.0);
  ASSERT_LT(surfaceDistance(kPlace.latitude, kPlace.longitude, lo, kPlace.longitude), 500.0);
  const FixStreamSettings settings;
  const std::optional<PlatformCoordinate> last = kPlace;
  EXPECT_TRUE(isSignificantChange(last, PlatformPosition{{hi, kPlace.longitude}, kStart, 5.0}, settings));
  EXPECT_FALSE(isSignificantChange(last, PlatformPosition{{lo, kPlace.longitude}, kStart, 5.0}, settings));
  EXPECT_TRUE(isSignificantChange(std::nullopt, PlatformPosition{{lo, kPlace.longitude}, kStart, 5.0}, settings));
}

TEST(FixDerivation, BadFixesAreNamedAndGoodOnesPass) {
  const FixStreamSettings settings;  // 60 s ahead of the clock and 600 s behind it at most
  const double nan = std::nan("");
  const double inf = INFINITY;
  struct Case {
    std::string name;
    PlatformPosition fix;
    FixProblem problem;
    bool firstFix = false;  // none accepted before it
  };
  const Date now = kStart;
  const std::vector<Case> cases{
      {"good", {{52.5, 13.4}, now, 5.0}, FixProblem::None},
      {"poles and antimeridian", {{-90.0, 180.0}, now, 0.0}, FixProblem::None},
      {"at the last fix's date", {{52.5, 13.4}, now - 10, 5.0}, FixProblem::None},
      {"60 s ahead", {{52.5, 13.4}, now + 60, 5.0}, FixProblem::None},
      {"NaN latitude", {{nan, 13.4}, now, 5.0}, FixProblem::Coordinate},
      {"latitude past the pole", {{90.000001, 13.4}, now, 5.0}, FixProblem::Coordinate},
      {"longitude out of range", {{52.5, -180.5}, now, 5.0}, FixProblem::Coordinate},
      {"infinite longitude", {{52.5, inf}, now, 5.0}, FixProblem::Coordinate},
      {"NaN accuracy", {{52.5, 13.4}, now, nan}, FixProblem::Accuracy},
      {"infinite accuracy", {{52.5, 13.4}, now, inf}, FixProblem::Accuracy},
      {"negative accuracy", {{52.5, 13.4}, now, -1.0}, FixProblem::Accuracy},
      {"before the last fix", {{52.5, 13.4}, now - 10.5, 5.0}, FixProblem::TimeBackwards},
      {"NaN date", {{52.5, 13.4}, nan, 5.0}, FixProblem::TimeBackwards},
      {"more than 60 s ahead", {{52.5, 13.4}, std::nextafter(now + 60, now + 61), 5.0}, FixProblem::TimeAhead},
      {"far in the future", {{52.5, 13.4}, kDistantFuture, 5.0}, FixProblem::TimeAhead},
      {"a first fix 600 s behind", {{52.5, 13.4}, now - 600, 5.0}, FixProblem::None, true},
      {"a first fix more than 600 s behind",
       {{52.5, 13.4}, std::nextafter(now - 600, now - 601), 5.0},
       FixProblem::TimeBehind,
       true},
      {"a first fix far in the past", {{52.5, 13.4}, -1e300, 5.0}, FixProblem::TimeBehind, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkFix(c.fix, c.firstFix ? std::nullopt : std::optional<Date>(now - 10), now, settings), c.problem);
  }
}

TEST(FixDerivation, UnknownExtrasAreMarkedUnknownNotPassedOnAsNaN) {
  PlatformPosition fix{{52.5, 13.4}, kStart, 5.0, 3.0, std::nan(""), INFINITY, std::nan("")};
  const PlatformPosition out = sanitisedFix(fix);
  EXPECT_EQ(out.altitude, 0.0);
  EXPECT_EQ(out.verticalAccuracy, -1.0);
  EXPECT_EQ(out.course, -1.0);
  EXPECT_EQ(out.speed, -1.0);
  const PlatformPosition known{{52.5, 13.4}, kStart, 5.0, 3.0, 41.0, 270.0, 12.5};
  const PlatformPosition kept = sanitisedFix(known);
  EXPECT_EQ(kept.altitude, 41.0);
  EXPECT_EQ(kept.verticalAccuracy, 3.0);
  EXPECT_EQ(kept.course, 270.0);
  EXPECT_EQ(kept.speed, 12.5);
}

}  // namespace
}  // namespace kelto::platform
