#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Scenario.h"

namespace replay {

// A recorded track is bounded like a scenario: a year of fixes a second is not a replay.
inline constexpr std::size_t kMaxTrackBytes = 32u << 20;
inline constexpr std::size_t kMaxTrackPoints = 500000;
// Elements of any kind, counted before the document is built, which bounds its memory.
inline constexpr std::size_t kMaxTrackElements = 4000000;
// The accuracy of a point that states neither an accuracy nor an hdop, in metres.
inline constexpr double kDefaultTrackAccuracy = 10.0;
// An hdop of 1 reads as this many metres of horizontal accuracy (a receiver's usual range error).
inline constexpr double kMetresPerHdop = 5.0;

struct TrackResult {
  std::vector<TrackFix> fixes;
  std::optional<ScenarioError> error;  // its origin is in the GPX text
};

// Reads a GPX 1.1 document: the points of every track segment and route, in the order they stand,
// each with its time. Accuracy: an extension element named "accuracy" (or "hacc"), in metres; else
// the hdop times kMetresPerHdop; else kDefaultTrackAccuracy. Refuses, with the point's line and
// path, text that is not well-formed GPX, a point without a valid time or position, a time before
// the previous point's, before `start` or more than the replay's span after it, and a track
// without points or bigger than the bounds above. A `start` that is not a number (the scenario's
// own start was a mistake) is checked against nothing.
TrackResult readTrack(const std::string& text, Time start);

// "2026-03-03T07:45:00Z", with fractional seconds or an offset; nothing for any other text.
std::optional<Time> parseTrackTime(const std::string& text);

}  // namespace replay
