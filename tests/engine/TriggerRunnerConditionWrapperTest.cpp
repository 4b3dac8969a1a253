#include "engine/TriggerRunnerConditionWrapper.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ManualTriggerRunner.h"
#include "foundation/IRunnerContext.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/Tracer.h"
#include "kelto/testing/SimWorld.h"
#include "support/BareRunnerContext.h"

namespace kelto {
namespace {

// Diagnostics as "source.tag : msg", in order.
class Lines {
 public:
  // The writer is global and captures this object, so the destructor has to remove it before the
  // stored lines are destroyed.
  Lines() {
    Tracer::setEventWriterForTesting([this](TraceLevel, const JsonValue& details) {
      std::lock_guard<std::mutex> lock(m_);
      lines_.push_back(details["source"].asString() + "." + details["tag"].asString() + " : " +
                       details["msg"].asString());
    });
  }
  ~Lines() { Tracer::setEventWriterForTesting(nullptr); }
  // Returns the collected lines and leaves the list empty, so a test can drop earlier output
  // before the step it checks.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(m_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

// A condition answering what it is told: at once, or later when the test says so.
class ScriptedCondition final : public IConditionalElementInternal {
 public:
  ScriptedCondition(std::string name, std::optional<bool> answerAtOnce)
      : name_(std::move(name)), answer_(answerAtOnce) {}
  void validate(const std::shared_ptr<IRunnerContext>&, OnEvaluated onEvaluated) override {
    ++asked;
    if (answer_) {
      onEvaluated(*answer_);
    } else {
      pending.push_back(std::move(onEvaluated));
    }
  }
  void stop() override { ++stops; }
  std::string desc() const override { return name_; }
  JsonValue details() const override { return JsonValue::object(); }

  int asked = 0;
  int stops = 0;
  // Holds one callback for each unanswered evaluation, in the order asked. The test calls them
  // itself and clears the list when done.
  std::vector<OnEvaluated> pending;

 private:
  const std::string name_;
  const std::optional<bool> answer_;
};

using ManualRunner = enginetest::ManualTriggerRunner;

std::shared_ptr<TriggerRunnerFireArgs> fireArgs(bool satisfied) {
  return std::make_shared<TriggerRunnerFireArgs>(1000.0, std::vector<std::shared_ptr<TriggerFiredInternalArgs>>{},
                                                 ConfidenceLevel::Medium, satisfied);
}

class ConditionWrapperTest : public ::testing::Test {
 protected:
  platform::SimWorld world;
  Lines lines;
};

TEST_F(ConditionWrapperTest, AFireClimbsTheChainOnlyWhileEveryConditionHoldsInListOrder) {
  // The wrapper belongs to the library's queue, like the rest of the engine.
  DefaultOperationDispatcher::dispatch<void>([&] {
    const struct {
      bool first;
      bool second;
      int secondAsked;
      bool delivered;
      std::vector<std::string> lines;
    } cases[] = {
        {true,
         true,
         1,
         true,
         {"TriggerRunnerConditionWrapper:C1.nextRunnerFired : true",
          "TriggerRunnerConditionWrapper:C2.nextRunnerFired : true"}},
        {true,
         false,
         1,
         false,
         {"TriggerRunnerConditionWrapper:C1.nextRunnerFired : true",
          "TriggerRunnerConditionWrapper:C2.nextRunnerFired : false"}},
        {false, true, 0, false, {"TriggerRunnerConditionWrapper:C1.nextRunnerFired : false"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.first) + std::to_string(c.second));
      auto inner = std::make_shared<ManualRunner>();
      auto first = std::make_shared<ScriptedCondition>("C1", c.first);
      auto second = std::make_shared<ScriptedCondition>("C2", c.second);
      auto innerWrapper = std::make_shared<TriggerRunnerConditionWrapper>(inner, first);
      auto outer = std::make_shared<TriggerRunnerConditionWrapper>(innerWrapper, second);
      std::vector<std::shared_ptr<TriggerRunnerFireArgs>> delivered;
      outer->start([&](const std::shared_ptr<TriggerRunnerFireArgs>& a) { delivered.push_back(a); },
                   std::make_shared<kelto::testing::BareRunnerContext>("r1"), nullptr);
      lines.take();

      const auto args = fireArgs(true);
      inner->fire(args);

      EXPECT_EQ(first->asked, 1);
      EXPECT_EQ(second->asked, c.secondAsked);
      ASSERT_EQ(delivered.size(), c.delivered ? 1u : 0u);
      if (c.delivered) {
        EXPECT_EQ(delivered[0], args);  // the very same fire, unchanged
      }
      EXPECT_EQ(lines.take(), c.lines);
      EXPECT_EQ(outer->desc(), "TriggerRunnerConditionWrapper:C2");
    }
  });
}

// The wrapper looks only at its condition's answer and does not filter on the satisfied flag. That
// decision is left to the receiver, which gets the fire with the flag still false.
TEST_F(ConditionWrapperTest, AnUnsatisfiedFireIsStillAskedAboutAndPassedOnAsItIs) {
  // The wrapper belongs to the library's queue, like the rest of the engine.
  DefaultOperationDispatcher::dispatch<void>([&] {
    auto inner = std::make_shared<ManualRunner>();
    auto condition = std::make_shared<ScriptedCondition>("C", true);
    auto wrapper = std::make_shared<TriggerRunnerConditionWrapper>(inner, condition);
    std::vector<std::shared_ptr<TriggerRunnerFireArgs>> delivered;
    wrapper->start([&](const auto& a) { delivered.push_back(a); },
                   std::make_shared<kelto::testing::BareRunnerContext>("r1"), nullptr);
    const auto args = fireArgs(false);
    inner->fire(args);
    EXPECT_EQ(condition->asked, 1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_FALSE(delivered[0]->triggersSatisfied());
  });
}

TEST_F(ConditionWrapperTest, StartAndStopActOnceAndAnAnswerAfterStopIsLoggedAndDropped) {
  // The wrapper belongs to the library's queue, like the rest of the engine.
  DefaultOperationDispatcher::dispatch<void>([&] {
    auto inner = std::make_shared<ManualRunner>();
    auto condition = std::make_shared<ScriptedCondition>("Later", std::nullopt);
    auto wrapper = std::make_shared<TriggerRunnerConditionWrapper>(inner, condition);
    int delivered = 0;
    auto context = std::make_shared<kelto::testing::BareRunnerContext>("r1");
    wrapper->start([&](const auto&) { ++delivered; }, context, nullptr);
    // Adds 100 instead of 1, so a fire delivered to this second callback could not be mistaken for
    // one delivered to the first.
    wrapper->start([&](const auto&) { delivered += 100; }, context, nullptr);
    EXPECT_EQ(inner->starts, 1);
    EXPECT_EQ(wrapper->state(), TriggerRunnerState::Started);

    inner->fire(fireArgs(true));
    // A second fire while the first is still unanswered starts its own evaluation; the two are
    // neither merged nor dropped.
    inner->fire(fireArgs(true));
    ASSERT_EQ(condition->pending.size(), 2u);
    condition->pending[0](true);  // answered while started: delivered to the first callback
    EXPECT_EQ(delivered, 1);

    // The second stop must do nothing: the inner runner is stopped once.
    wrapper->stop();
    wrapper->stop();
    EXPECT_EQ(inner->stops, 1);
    EXPECT_EQ(condition->stops, 0);  // an evaluation under way runs to its end
    lines.take();
    // The answer was asked for before the stop and comes after it. It is logged like any other,
    // but the count stays at 1 because the fire goes no further.
    condition->pending[1](true);
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(lines.take(), std::vector<std::string>{"TriggerRunnerConditionWrapper:Later.nextRunnerFired : true"});
    condition->pending.clear();  // an answered evaluation lets go of the wrapper
  });
}

}  // namespace
}  // namespace kelto
