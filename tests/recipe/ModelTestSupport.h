/*
 * Supplies the test doubles for the recipe model tests. FakePlaceTrigger makes a new StubRunner at
 * each request and keeps it, so a test can fetch it through built(), and a started runner passes
 * fired arguments to the callback it was given. FakeCondition answers at once and writes its name
 * to a journal that several conditions can share, which exposes the order of evaluation.
 * ErrorLines hooks into Tracer for as long as it lives.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recipe/IConditionalElementInternal.h"
#include "recipe/ITriggerInternal.h"
#include "recipe/ModelAccess.h"
#include "engine/ITriggerRunner.h"
#include "engine/ModelRunners.h"
#include "foundation/IRunnerContext.h"
#include "foundation/Tracer.h"
#include "kelto/JsonValue.h"

namespace kelto::modeltest {

// The error diagnostics Tracer records while the object lives, as "source.tag : msg".
class ErrorLines {
 public:
  // The writer captures this, so the destructor has to unhook it; otherwise a later error would be
  // pushed into a destroyed vector.
  ErrorLines() {
    Tracer::setEventWriterForTesting([this](TraceLevel level, const JsonValue& details) {
      if (level != TraceLevel::Error) return;
      std::lock_guard<std::mutex> lock(m_);
      lines_.push_back(details["source"].asString() + "." + details["tag"].asString() + " : " +
                       details["msg"].asString());
    });
  }
  ~ErrorLines() { Tracer::setEventWriterForTesting(nullptr); }

  std::vector<std::string> lines() const {
    // The copy is made under the lock, so the caller can compare it while the writer goes on
    // appending.
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

// A place runner the test fires by hand; tests tell runners apart by identity.
class StubRunner final : public ITriggerRunner {
 public:
  TriggerRunnerState state() const override { return state_; }
  std::string desc() const override { return "StubRunner"; }
  void start(FireCallback fire, std::shared_ptr<IRunnerContext>, std::shared_ptr<IStateManager>) override {
    state_ = TriggerRunnerState::Started;
    fire_ = std::move(fire);
  }
  void stop() override {
    state_ = TriggerRunnerState::Stopped;
    // From here on fire() does nothing until the next start().
    fire_ = nullptr;
  }
  void fire(const std::shared_ptr<TriggerRunnerFireArgs>& args) {
    // Calls a copy, so a callback that stops this runner, and so clears fire_, does not destroy
    // the function while it is running.
    FireCallback fire = fire_;
    if (fire) fire(args);
  }

 private:
  TriggerRunnerState state_ = TriggerRunnerState::Stopped;
  FireCallback fire_;
};

// A place trigger whose runner and details the test chooses.
class FakePlaceTrigger final : public ITriggerInternal {
 public:
  explicit FakePlaceTrigger(JsonValue details, bool yieldsRunner = true)
      : details_(std::move(details)), yieldsRunner_(yieldsRunner) {}

  std::shared_ptr<ITriggerRunner> createTriggerRunner() const override {
    // Returns before anything is recorded, so built() lists only runners that were handed out.
    if (!yieldsRunner_) return nullptr;
    auto runner = std::make_shared<StubRunner>();
    std::lock_guard<std::mutex> lock(m_);
    built_.push_back(runner);
    return runner;
  }
  JsonValue details() const override { return details_; }
  TransitionType transitionType() const override { return TransitionType::Exit; }
  TriggerType type() const override { return TriggerType::Poi; }

  std::vector<std::shared_ptr<ITriggerRunner>> built() const {
    std::lock_guard<std::mutex> lock(m_);
    return built_;
  }

 private:
  const JsonValue details_;
  const bool yieldsRunner_;
  mutable std::mutex m_;
  mutable std::vector<std::shared_ptr<ITriggerRunner>> built_;
};

// A condition that answers what the test set and notes every question in a shared journal.
class FakeCondition final : public IConditionalElementInternal {
 public:
  FakeCondition(std::string name, bool answer, std::shared_ptr<std::vector<std::string>> journal)
      : name_(std::move(name)), answer_(answer), journal_(std::move(journal)) {}

  void validate(const std::shared_ptr<IRunnerContext>&, OnEvaluated onEvaluated) override {
    journal_->push_back(name_);
    // The answer arrives before validate returns, on the caller's thread. The name is noted even
    // when there is no callback.
    if (onEvaluated) onEvaluated(answer_);
  }
  void stop() override {}
  std::string desc() const override { return name_; }
  JsonValue details() const override { return JsonValue::object({{"condition", name_}}); }

 private:
  const std::string name_;
  const bool answer_;
  const std::shared_ptr<std::vector<std::string>> journal_;
};

}  // namespace kelto::modeltest
