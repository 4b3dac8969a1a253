#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Scenario.h"

namespace replay {

// An arrival, a departure or a significant change the timeline played, when it was played.
struct EventMoment {
  Time time = 0;
  Step::Action action = Step::Action::None;
  Point point;
};

// Why a recipe whose trigger an event concerns did not fire after it.
struct QuietReason {
  Time time = 0;
  std::string recipe;
  std::string event;   // "arrival", "departure", "significant change"
  std::string reason;  // "outside its window (8 to 17)"
  Point point;
};

// A member of a record when it has the type asked for, else the fallback: records are read, never
// trusted to hold what they should.
double numberOr(const nlohmann::json& object, const char* key, double fallback);
std::string textOr(const nlohmann::json& object, const char* key, const std::string& fallback);

// Every event record line of a text that reads as a record (an object with an event type).
void addRecords(const std::string& text, std::vector<nlohmann::json>& records);

// Reads the gate that held each quiet recipe from what the library recorded: its time-window
// and cooldown changes, the trigger and condition events and the error events between the
// event and the next one. `timeText` prints a time as the replay does.
std::vector<QuietReason> quietReasons(const Scenario& scenario, const std::vector<EventMoment>& moments,
                                      std::vector<nlohmann::json> records,
                                      const std::function<std::string(Time)>& timeText);

}  // namespace replay
