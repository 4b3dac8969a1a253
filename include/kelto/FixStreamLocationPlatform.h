#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "kelto/Export.h"
#include "kelto/LocationPlatform.h"

namespace kelto {

class KeltoSdkErrorPointer;

// How the fix-stream platform derives visits and significant changes from raw fixes. Every
// constant of the derivation lives here; the defaults are those the README states.
struct KELTO_API FixStreamSettings {
  // Fixes that stay within this many metres of their centre (each widened by its own accuracy)
  // are one stay. A fix whose accuracy is worse than the radius never counts towards an arrival.
  double visitRadius = 100.0;
  // A stay becomes an arrival once its fixes span this many seconds.
  double dwellTime = 300.0;
  // A fix counts as away from a visit beyond the radius plus this many metres...
  double departureMargin = 50.0;
  // ...and the visit ends once fixes have been away for this many seconds, with no fix back inside.
  double departureConfirmation = 120.0;
  // A fix is a significant change when it lies at least this many metres from the last significant
  // change a manager was given.
  double significantChangeDistance = 500.0;
  // Fixes dated more than this many seconds after the platform's clock are refused.
  double maxSecondsAhead = 60.0;
  // Fixes dated more than this many seconds before the platform's clock are refused: a receiver's
  // unreadable or rolled-over date would otherwise make an arrival at once.
  double maxSecondsBehind = 600.0;
};

// A location backend driven by a stream of raw fixes from whatever source the host has (a GPS
// receiver, the gpsd source of kelto_gpsd, a positioning service, a recorded track). Install it as
// PlatformConfig::locationPlatform and push fixes into it from any thread:
//
//  - standard updates: every accepted fix goes to each manager that is updating, whatever its
//    desired accuracy (as on a phone, a fix coarser than asked for is still delivered: the
//    reading carries its accuracy and the library's clients judge it);
//  - significant changes: a fix goes to a manager monitoring them when it lies at least
//    significantChangeDistance from the last one that manager was given; the first fix after
//    monitoring starts is one. A manager that is also updating gets each fix once;
//  - visits: one dwell detector over all accepted fixes; arrivals and departures go to every
//    manager monitoring visits.
//
// Everything is derived from the fixes' own timestamps, never from when they are pushed, so a
// stream replayed on virtual time gives the same visits as the live one. Delegate callbacks run
// one at a time on the platform's one "platform delegate" thread, in push order.
//
// Permission: authorised (always) while the source can run; a source that reports it cannot run
// makes it Restricted, which the library treats as not authorised. Nothing asks a user.
class KELTO_API FixStreamLocationPlatform final : public LocationPlatform {
 public:
  // Null, with the reason in errorPtr, when a setting is not finite or not positive.
  static std::shared_ptr<FixStreamLocationPlatform> create(FixStreamSettings settings = {},
                                                           KeltoSdkErrorPointer* errorPtr = nullptr);
  ~FixStreamLocationPlatform() override;
  FixStreamLocationPlatform(const FixStreamLocationPlatform&) = delete;
  FixStreamLocationPlatform& operator=(const FixStreamLocationPlatform&) = delete;

  // LocationPlatform.
  std::shared_ptr<PlatformLocationManager> makeLocationManager() override;
  AuthorizationStatus authorizationStatus() const override;

  // Takes one fix: position, timestamp, horizontal accuracy, and altitude, course and speed where
  // known (negative course, speed or vertical accuracy mark them unknown, as in PlatformPosition).
  // Refused (false, counted, with a line in the log) when its coordinate is not a finite
  // latitude/longitude, its horizontal accuracy is not finite or negative, its timestamp lies
  // before the last accepted fix's, more than maxSecondsAhead after the platform's clock or more
  // than maxSecondsBehind before it, or when 10,000 accepted fixes already wait for the delegate
  // thread (so memory stays bounded however fast fixes come; nothing waits for room).
  bool pushFix(const PlatformPosition& fix);

  // What the source reports: false when it cannot run at all (the reason goes to the log). A
  // change is reported to every manager with a delegate.
  void setSourceCanRun(bool canRun, std::string_view reason = {});

  std::uint64_t acceptedFixCount() const;
  std::uint64_t refusedFixCount() const;
  const FixStreamSettings& settings() const;

  // Whether the caller runs on the thread every delegate callback runs on.
  bool onDelegateThread() const;

  struct State;

 private:
  struct Tag {};
  struct DelegateQueue;

 public:
  // Public for make_shared, yet only create() can name the tag; the reference leaves it out. @private
  FixStreamLocationPlatform(Tag, FixStreamSettings settings);

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<DelegateQueue> delegateQueue_;
};

}  // namespace kelto
