#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kelto/Export.h"

namespace kelto {

class FixStreamLocationPlatform;
class KeltoSdkErrorPointer;

// Where and how the gpsd source reads.
struct KELTO_API GpsdOptions {
  std::string host = "localhost";
  std::string port = "2947";
  // Seconds before the first retry once gpsd cannot be reached; doubled at each failed attempt.
  // Neither delay may exceed a day.
  double firstRetryDelay = 1.0;
  double maxRetryDelay = 30.0;
  // Reports beyond this many in one second are dropped (a receiver or a gpsd gone wild).
  int maxReportsPerSecond = 50;
};

// Positions from gpsd (library kelto_gpsd): a thread of its own reads gpsd's position reports
// (TPV with a 2D or 3D fix, accuracy from gpsd's horizontal error estimate) and pushes them into
// the fix-stream platform, which derives visits and significant changes. When gpsd goes away it
// reconnects with a growing delay, writing one error line per outage and inventing no fix; an
// outage in which gpsd cannot be reached is also said once on standard error, and an outage ends
// with the first position report. A connection attempt gives up after a few seconds.
// Reports without a usable position or error estimate, and a flood beyond maxReportsPerSecond,
// are dropped and counted. gpsd knows nothing of motion activity: that stays the host's.
class KELTO_API GpsdSource {
 public:
  // Starts reading at once. Null, with the reason in errorPtr, for no platform or bad options.
  static std::unique_ptr<GpsdSource> start(std::shared_ptr<FixStreamLocationPlatform> platform,
                                           GpsdOptions options = {}, KeltoSdkErrorPointer* errorPtr = nullptr);
  // Stops reading and joins the thread, without waiting for a connection attempt to end.
  ~GpsdSource();
  GpsdSource(const GpsdSource&) = delete;
  GpsdSource& operator=(const GpsdSource&) = delete;

  bool connected() const;
  // Position reports handed to the platform (whether it accepted them or not).
  std::uint64_t fixesPushed() const;
  // Reports dropped here: no position, no error estimate, or over the rate.
  std::uint64_t reportsDropped() const;
  // Attempts to connect to gpsd so far, the successful ones included.
  std::uint64_t connectionAttempts() const;

  struct Impl;

 private:
  explicit GpsdSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelto
