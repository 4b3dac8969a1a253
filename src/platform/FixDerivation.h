#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kelto/FixStreamLocationPlatform.h"
#include "kelto/LocationPlatform.h"

namespace kelto::platform {

// Why a fix was refused; None when it may be used.
enum class FixProblem { None, Coordinate, Accuracy, TimeBackwards, TimeAhead, TimeBehind, Backlog };
std::string_view description(FixProblem problem);

// How many accepted fixes may wait for the delegate thread; beyond it a fix is refused, so memory
// stays bounded however fast fixes are pushed.
constexpr std::uint64_t kMaxQueuedFixes = 10000;

// Judges one fix against the last accepted fix's date and the clock.
FixProblem checkFix(const PlatformPosition& fix, std::optional<Date> lastAccepted, Date now,
                    const FixStreamSettings& settings);

// The fix with altitude, vertical accuracy, course and speed that are not finite marked unknown,
// so nothing downstream ever records a NaN.
PlatformPosition sanitisedFix(const PlatformPosition& fix);

// Whether a fix is a significant change after the last one given (none: the first one is).
bool isSignificantChange(const std::optional<PlatformCoordinate>& lastSignificant, const PlatformPosition& fix,
                         const FixStreamSettings& settings);

// The dwell detector: a pure function of the fixes it is fed, in order, with their own dates.
//
// A stay is a run of fixes (accuracy no worse than the radius) each within the radius of the run's
// centre widened by its own accuracy; a fix beyond that starts a new run. Once a run spans the
// dwell time it is an arrival, dated at its first fix, placed at its centre, with the spread of its
// fixes around that centre (root mean square, in metres) as accuracy. During a visit a fix is away
// when it lies beyond the radius plus the margin (a poor fix only when its whole accuracy circle
// does), back inside when it is a good fix within the widened radius; the visit ends when fixes
// have been away for the confirmation time with none back inside, dated at the last fix inside.
// One stray fix is never enough, and a gap in the fixes by itself ends nothing. Constant memory.
class DwellVisitDetector {
 public:
  explicit DwellVisitDetector(const FixStreamSettings& settings) : settings_(settings) {}

  // Feeds one accepted fix; returns the arrival or departure it completes, if any.
  std::optional<PlatformVisit> add(const PlatformPosition& fix);

  bool inVisit() const { return visit_.has_value(); }

 private:
  void startRun(const PlatformPosition& fix);
  void addToRun(double east, double north);
  // Adds a good fix to the current run, or starts a new run with it; false when it started one.
  bool extendRun(const PlatformPosition& fix);
  PlatformCoordinate runCentre() const;

  FixStreamSettings settings_;

  // The current run, in metres east and north of its first fix.
  struct Run {
    PlatformCoordinate origin;
    double metresPerDegreeLongitude = 0.0;
    Date firstDate = 0.0;
    std::uint64_t count = 0;
    double sumEast = 0.0, sumNorth = 0.0, sumSquares = 0.0;
  };
  std::optional<Run> run_;

  struct Visit {
    PlatformVisit arrival;
    Date lastInside = 0.0;
    std::optional<Date> awaySince;
  };
  std::optional<Visit> visit_;
};

}  // namespace kelto::platform
