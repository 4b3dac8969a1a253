#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "kelto/LocationPlatform.h"
#include "platform/Geodesy.h"

namespace kelto::testing {

// Synthetic tracks of raw fixes: stays with GPS noise, walks and drives, gaps and stray fixes.
// The noise comes from a fixed seed through the engine's raw output only, so every standard
// library draws the same track.
class TrackBuilder {
 public:
  TrackBuilder(PlatformCoordinate at, Date start, std::uint32_t seed = 7) : at_(at), now_(start), random_(seed) {}

  // The point east and north of `from` by the given metres.
  static PlatformCoordinate offset(PlatformCoordinate from, double east, double north) {
    constexpr double perDegree = platform::kEarthRadiusMeters * std::numbers::pi / 180.0;
    return {from.latitude + north / perDegree,
            from.longitude + east / (perDegree * std::cos(from.latitude * std::numbers::pi / 180.0))};
  }

  // Stands still for `seconds`, a fix every `interval` (the first one now), each displaced by up to
  // `noise` metres and claiming `accuracy`.
  TrackBuilder& stay(double seconds, double interval = 10.0, double noise = 10.0, double accuracy = 15.0) {
    for (double t = 0.0; t < seconds; t += interval) fix(at_, noise, accuracy, interval);
    return *this;
  }
  // Moves in a straight line to the point east and north of here at `speed` metres per second.
  TrackBuilder& move(double east, double north, double speed, double interval = 5.0, double noise = 8.0,
                     double accuracy = 10.0) {
    const PlatformCoordinate from = at_;
    const double length = std::hypot(east, north);
    const double seconds = length / speed;
    for (double t = 0.0; t < seconds; t += interval) {
      const double share = t / seconds;
      fix(offset(from, east * share, north * share), noise, accuracy, interval);
    }
    at_ = offset(from, east, north);
    return *this;
  }
  // No fixes for a while (a tunnel, a receiver switched off).
  TrackBuilder& gap(double seconds) {
    now_ += seconds;
    return *this;
  }
  // Puts the next fixes somewhere else without moving through the space between.
  TrackBuilder& jumpTo(PlatformCoordinate where) {
    at_ = where;
    return *this;
  }
  // One stray fix `metres` north of here, claiming a good accuracy.
  TrackBuilder& outlier(double metres, double interval = 10.0) {
    fix(offset(at_, 0.0, metres), 0.0, 10.0, interval);
    return *this;
  }

  Date now() const { return now_; }
  PlatformCoordinate at() const { return at_; }
  const std::vector<PlatformPosition>& fixes() const { return fixes_; }

 private:
  double unit() { return static_cast<double>(random_()) / 4294967296.0; }

  void fix(PlatformCoordinate where, double noise, double accuracy, double interval) {
    const double angle = 2.0 * std::numbers::pi * unit();
    const double distance = noise * std::sqrt(unit());
    PlatformPosition p;
    p.coordinate = offset(where, distance * std::cos(angle), distance * std::sin(angle));
    p.timestamp = now_;
    p.horizontalAccuracy = accuracy;
    fixes_.push_back(p);
    now_ += interval;
  }

  PlatformCoordinate at_;
  Date now_;
  std::mt19937 random_;
  std::vector<PlatformPosition> fixes_;
};

}  // namespace kelto::testing
