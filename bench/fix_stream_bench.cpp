// The fix-stream derivation's work per fix.
//
// The figure is a ratio against a baseline timed in the same run: each fix of a track (half an
// hour at a place, a 10 km drive, half an hour at another place, one fix a second with 10 m of
// noise) fed to the dwell detector and judged as a significant change for one manager, against a
// bare loop of one distance computation per fix over the same fixes. Target: at most 5.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "platform/FixDerivation.h"
#include "platform/Geodesy.h"

using namespace kelto;

namespace {

std::vector<PlatformPosition> dayTrack() {
  constexpr double perDegree = platform::kEarthRadiusMeters * std::numbers::pi / 180.0;
  const double lat0 = 52.52, lon0 = 13.405;
  const double perDegreeLon = perDegree * std::cos(lat0 * std::numbers::pi / 180.0);
  std::mt19937 random(11);
  auto noise = [&] { return (static_cast<double>(random()) / 4294967296.0 - 0.5) * 20.0; };
  std::vector<PlatformPosition> out;
  Date t = 1772438400.0;
  auto at = [&](double east) {
    out.push_back(PlatformPosition{{lat0 + noise() / perDegree, lon0 + (east + noise()) / perDegreeLon}, t, 12.0});
    t += 1.0;
  };
  for (int i = 0; i < 1800; ++i) at(0.0);
  for (int i = 0; i < 714; ++i) at(i * 14.0);
  for (int i = 0; i < 1800; ++i) at(10000.0);
  return out;
}

void BM_FixDerivationPerFix(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::vector<PlatformPosition> track = dayTrack();
  const FixStreamSettings settings;
  Clock::duration measured{}, baseline{};
  std::size_t visits = 0;
  double sink = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    platform::DwellVisitDetector detector(settings);
    std::optional<PlatformCoordinate> lastSignificant;
    for (const auto& fix : track) {
      if (detector.add(fix)) ++visits;
      if (platform::isSignificantChange(lastSignificant, fix, settings)) lastSignificant = fix.coordinate;
    }
    const auto middle = Clock::now();
    for (const auto& fix : track) {
      sink += platform::surfaceDistance(52.52, 13.405, fix.coordinate.latitude, fix.coordinate.longitude);
    }
    const auto end = Clock::now();
    benchmark::DoNotOptimize(sink);
    benchmark::DoNotOptimize(lastSignificant);
    measured += middle - start;
    baseline += end - middle;
  }
  // Arrival and departure at the first place, arrival at the second.
  if (visits != 3 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("the track gave other visits");
  const double fixes = static_cast<double>(state.iterations()) * static_cast<double>(track.size());
  state.counters["fix_ns"] = std::chrono::duration<double, std::nano>(measured).count() / fixes;
  state.counters["haversine_ns"] = std::chrono::duration<double, std::nano>(baseline).count() / fixes;
  state.counters["ratio"] =
      std::chrono::duration<double>(measured).count() / std::chrono::duration<double>(baseline).count();
}

}  // namespace

BENCHMARK(BM_FixDerivationPerFix);
BENCHMARK_MAIN();
