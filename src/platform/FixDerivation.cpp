#include "platform/FixDerivation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/Geodesy.h"

namespace kelto::platform {
namespace {

constexpr double kMetresPerDegree = kEarthRadiusMeters * std::numbers::pi / 180.0;
// Keeps the local frame finite at the poles, where a degree of longitude shrinks to nothing.
constexpr double kMinMetresPerDegreeLongitude = 1e-3;

// One turn is enough for the difference of two valid longitudes: from 179.9 to -179.9 the raw
// -359.8 becomes 0.2.
double wrappedLongitude(double degrees) {
  if (degrees > 180.0) return degrees - 360.0;
  if (degrees < -180.0) return degrees + 360.0;
  return degrees;
}

double distanceBetween(const PlatformCoordinate& a, const PlatformCoordinate& b) {
  return surfaceDistance(a.latitude, a.longitude, b.latitude, b.longitude);
}

}  // namespace

std::string_view description(FixProblem problem) {
  switch (problem) {
    case FixProblem::None: return "none";
    case FixProblem::Coordinate: return "its coordinate is not a latitude and longitude";
    case FixProblem::Accuracy: return "its horizontal accuracy is not finite or is negative";
    case FixProblem::TimeBackwards: return "it is dated before the last accepted fix";
    case FixProblem::TimeAhead: return "it is dated too far ahead of the clock";
    case FixProblem::TimeBehind: return "it is dated too far behind the clock";
    case FixProblem::Backlog: return "too many fixes wait to be delivered";
  }
  return "unknown";
}

FixProblem checkFix(const PlatformPosition& fix, std::optional<Date> lastAccepted, Date now,
                    const FixStreamSettings& settings) {
  const auto& c = fix.coordinate;
  if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude) || std::fabs(c.latitude) > 90.0 ||
      std::fabs(c.longitude) > 180.0) {
    return FixProblem::Coordinate;
  }
  if (!std::isfinite(fix.horizontalAccuracy) || fix.horizontalAccuracy < 0.0) return FixProblem::Accuracy;
  if (!std::isfinite(fix.timestamp) || (lastAccepted && fix.timestamp < *lastAccepted)) {
    return FixProblem::TimeBackwards;
  }
  if (!(fix.timestamp <= now + settings.maxSecondsAhead)) return FixProblem::TimeAhead;
  if (!(fix.timestamp >= now - settings.maxSecondsBehind)) return FixProblem::TimeBehind;
  return FixProblem::None;
}

PlatformPosition sanitisedFix(const PlatformPosition& fix) {
  PlatformPosition out = fix;
  if (!std::isfinite(out.altitude) || !std::isfinite(out.verticalAccuracy)) {
    out.altitude = 0.0;
    out.verticalAccuracy = -1.0;
  }
  if (!std::isfinite(out.course)) out.course = -1.0;
  if (!std::isfinite(out.speed)) out.speed = -1.0;
  return out;
}

bool isSignificantChange(const std::optional<PlatformCoordinate>& lastSignificant, const PlatformPosition& fix,
                         const FixStreamSettings& settings) {
  return !lastSignificant || distanceBetween(*lastSignificant, fix.coordinate) >= settings.significantChangeDistance;
}

void DwellVisitDetector::startRun(const PlatformPosition& fix) {
  Run run;
  run.origin = fix.coordinate;
  run.metresPerDegreeLongitude = std::max(
      kMetresPerDegree * std::cos(fix.coordinate.latitude * std::numbers::pi / 180.0), kMinMetresPerDegreeLongitude);
  run.firstDate = fix.timestamp;
  run_ = run;
  addToRun(0.0, 0.0);
}

void DwellVisitDetector::addToRun(double east, double north) {
  ++run_->count;
  run_->sumEast += east;
  run_->sumNorth += north;
  run_->sumSquares += east * east + north * north;
}

PlatformCoordinate DwellVisitDetector::runCentre() const {
  const double n = static_cast<double>(run_->count);
  return PlatformCoordinate{
      run_->origin.latitude + run_->sumNorth / n / kMetresPerDegree,
      wrappedLongitude(run_->origin.longitude + run_->sumEast / n / run_->metresPerDegreeLongitude)};
}

bool DwellVisitDetector::extendRun(const PlatformPosition& fix) {
  // The fix is compared with the mean of the run so far, and its own inaccuracy widens the limit:
  // radius 100 and accuracy 30 allow 130 metres. A fix beyond that starts a new run, and false
  // tells add that no dwell time has built up.
  if (!run_ || distanceBetween(runCentre(), fix.coordinate) > settings_.visitRadius + fix.horizontalAccuracy) {
    startRun(fix);
    return false;
  }
  addToRun(wrappedLongitude(fix.coordinate.longitude - run_->origin.longitude) * run_->metresPerDegreeLongitude,
           (fix.coordinate.latitude - run_->origin.latitude) * kMetresPerDegree);
  return true;
}

std::optional<PlatformVisit> DwellVisitDetector::add(const PlatformPosition& fix) {
  const double radius = settings_.visitRadius;
  const double accuracy = fix.horizontalAccuracy;
  // Poor fixes neither start, extend nor break a stay.
  const bool good = accuracy <= radius;

  if (visit_) {
    const double distance = distanceBetween(visit_->arrival.coordinate, fix.coordinate);
    const double awayBeyond = radius + settings_.departureMargin;
    // Back inside: this cancels a pending departure and discards the run gathered outside.
    if (good && distance <= radius + accuracy) {
      visit_->lastInside = fix.timestamp;
      visit_->awaySince.reset();
      run_.reset();
      return std::nullopt;
    }
    // The fixes outside the visit already make up the next stay, so an arrival right after the
    // departure is dated where that stay began.
    if (good) extendRun(fix);
    // Between radius and awayBeyond a good fix neither starts nor cancels a departure. A poor one
    // counts as away only if its whole error circle lies beyond: with a limit of 150 and accuracy
    // 200, it must be over 350 metres off.
    if (distance > awayBeyond && (good || distance - accuracy > awayBeyond)) {
      if (!visit_->awaySince) {
        visit_->awaySince = fix.timestamp;
      } else if (fix.timestamp - *visit_->awaySince >= settings_.departureConfirmation) {
        PlatformVisit departure = visit_->arrival;
        // The stay ended at the last fix inside, not when the departure was confirmed.
        departure.departureDate = visit_->lastInside;
        visit_.reset();
        return departure;
      }
    }
    return std::nullopt;
  }

  // The order matters: extendRun changes the run, so a poor fix must be turned away before it is
  // called.
  if (!good || !extendRun(fix) || fix.timestamp - run_->firstDate < settings_.dwellTime) return std::nullopt;

  const double n = static_cast<double>(run_->count);
  const double meanEast = run_->sumEast / n;
  const double meanNorth = run_->sumNorth / n;
  // Root mean square distance from the centre: fixes at 0 and 10 metres east give 100 / 2 - 25 =
  // 25, so 5 metres. Rounding can push the difference just below zero, where sqrt would give NaN.
  const double spread = std::sqrt(std::max(0.0, run_->sumSquares / n - meanEast * meanEast - meanNorth * meanNorth));
  PlatformVisit arrival{runCentre(), spread, run_->firstDate, kDistantFuture};
  visit_ = Visit{arrival, fix.timestamp, std::nullopt};
  run_.reset();
  return arrival;
}

}  // namespace kelto::platform
