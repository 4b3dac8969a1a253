/*
 * Lets an engine test play the trigger itself: start() keeps what it is given, and fire() passes
 * the test's arguments to the kept callback until stop() clears it.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "engine/ITriggerRunner.h"

namespace kelto::enginetest {

// A trigger runner that fires when the test says so and counts its starts and stops.
class ManualTriggerRunner final : public ITriggerRunner {
 public:
  TriggerRunnerState state() const override { return state_; }
  std::string desc() const override { return "ManualRunner"; }
  void start(FireCallback fire, std::shared_ptr<IRunnerContext> context,
             std::shared_ptr<IStateManager> store) override {
    ++starts;
    state_ = TriggerRunnerState::Started;
    fire_ = std::move(fire);
    context_ = std::move(context);
    store_ = std::move(store);
  }
  void stop() override {
    ++stops;
    state_ = TriggerRunnerState::Stopped;
    // Only the callback is dropped; the context and the store stay, so store() can still be
    // checked after a stop.
    fire_ = nullptr;
  }
  void fire(const std::shared_ptr<TriggerRunnerFireArgs>& args) {
    // Works on a copy because the callback may stop this runner, which clears fire_ while it is
    // running.
    FireCallback fire = fire_;
    if (fire) fire(args);
  }
  const std::shared_ptr<IStateManager>& store() const { return store_; }

  int starts = 0;
  int stops = 0;

 private:
  TriggerRunnerState state_ = TriggerRunnerState::Stopped;
  FireCallback fire_;
  std::shared_ptr<IRunnerContext> context_;
  std::shared_ptr<IStateManager> store_;
};

}  // namespace kelto::enginetest
