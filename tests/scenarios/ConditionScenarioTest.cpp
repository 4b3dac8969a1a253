#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConditionsScenarioSupport.h"
#include "kelto/Cooldown.h"
#include "kelto/CustomGeofence.h"
#include "kelto/FireTrigger.h"
#include "kelto/Recipe.h"
#include "kelto/TimeWindow.h"
#include "kelto/UsersActivity.h"
#include "kelto/UsersLocation.h"
#include "sensing/SensingText.h"

namespace kelto::scenario {
namespace {

constexpr const char* kActivityPath = "/activity_v2/detect";
constexpr double kOfficeLat = 52.60;
constexpr double kOfficeLon = 13.40;
constexpr double kHomeLat = 52.52012;
constexpr double kHomeLon = 13.40549;

testing::LoopbackReply replyOf(int status, std::string body) {
  testing::LoopbackReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Recipes on arriving at the office, whose conditions are asked once the geofence runner fired.
class ConditionScenario : public ScenarioFixture {
 protected:
  std::shared_ptr<CustomGeofence> office() const {
    return std::make_shared<CustomGeofence>(kOfficeLat, kOfficeLon, 100.0, "office");
  }
  std::shared_ptr<Trigger> arrivingAtOffice(const FireTrigger::Conditions& conditions) const {
    auto trigger = FireTrigger::whenEntersGeofences({office()}, conditions);
    EXPECT_TRUE(trigger);
    return trigger;
  }
  bool registerRecipe(const std::string& name, std::shared_ptr<Trigger> trigger,
                      const std::shared_ptr<RecordingDelegate>& delegate) {
    return KeltoSdk::registerWithRecipe(std::make_shared<Recipe>(name, std::move(trigger), TimeWindow::allDay(),
                                                                 Cooldown::create(1, CooldownTimeUnit::Testing)),
                                        delegate);
  }
  // An arrival with a reading inside the office during the geofence runner's pull: when this
  // returns, the geofence runner has fired and the conditions are being asked.
  void arriveAtOffice() {
    arrivedAt_ = now();
    arrive(kOfficeLat, kOfficeLon);
    reading(kOfficeLat, kOfficeLon);
    advance(120.0);
  }
  void leaveOffice() {
    depart(kOfficeLat, kOfficeLon, arrivedAt_);
    advance(600.0);
  }
  // The messages of the wrapper lines of one condition, in order.
  std::vector<std::string> wrapperAnswers(const std::string& condition) const {
    std::vector<std::string> out;
    for (const auto& entry : timeline()) {
      if (entry.text == "TriggerRunnerConditionWrapper:" + condition + ".nextRunnerFired") out.push_back(entry.message);
    }
    return out;
  }
  std::vector<std::string> messagesOf(const std::string& sourceAndTag) const {
    std::vector<std::string> out;
    for (const auto& entry : timeline()) {
      if (entry.kind == TimelineEntry::Kind::Diagnostic && entry.text == sourceAndTag) out.push_back(entry.message);
    }
    return out;
  }

  Date arrivedAt_ = 0;
};

MotionActivitySample walkingSample(Date start) {
  MotionActivitySample s;
  s.startDate = start;
  s.confidence = MotionActivityConfidence::High;
  s.walking = true;
  return s;
}

TEST_F(ConditionScenario, ActivityMatchLetsTheGeofenceFireThrough) {
  const Date asked = now() + 120.0;  // when the geofence runner's pull ends
  world().motion().setHistory({walkingSample(asked - 2000.0), walkingSample(asked - 600.0)});
  services().reply(kActivityPath, replyOf(200, R"({"matched":true})"));
  auto delegate = this->delegate();
  ASSERT_TRUE(
      registerRecipe("walked in", arrivingAtOffice({UsersActivity::arrivedBy(ActivityType::Walking)}), delegate));
  arriveAtOffice();

  const auto requests = services().requests(kActivityPath);
  ASSERT_EQ(requests.size(), 1u);
  const auto body = JsonValue::parse(requests[0].body);
  ASSERT_TRUE(body.value);
  EXPECT_EQ((*body.value)["activity_type"].asString(), "walking");
  EXPECT_EQ((*body.value)["end_time"].asString(), dateText(asked));
  ASSERT_EQ((*body.value)["activities"].size(), 1u);  // only the last 30 minutes
  EXPECT_EQ((*body.value)["activities"][0]["start_date"].asString(), dateText(asked - 600.0));
  EXPECT_TRUE((*body.value)["activities"][0]["walking"].asBool());

  EXPECT_EQ(detailsOf(EventType::ActivityDetermined),
            (std::vector<JsonValue>{JsonValue::object({{"match", true}, {"activity", "Walking"}})}));
  EXPECT_EQ(wrapperAnswers("ActivityCondition"), (std::vector<std::string>{"true"}));
  EXPECT_TRUE(inOrder({"event:TriggerFired", "event:ActivityDetermined",
                       "line:TriggerRunnerConditionWrapper:ActivityCondition.nextRunnerFired", "event:RecipeFired"}));
  ASSERT_EQ(delegate->count(), 1u);
  EXPECT_EQ(delegate->calls()[0].args->recipe()->name(), "walked in");
}

// The recipe goes away while the service is asked: the evaluation still ends in its answer, which
// reaches no delegate, and nothing is left running.
TEST_F(ConditionScenario, AnActivityAnswerAfterUnregisteringIsRecordedAndFiresNothing) {
  services().replyWith(kActivityPath, [](const testing::RecordedRequest&) {
    KeltoSdk::unregister("walked in");
    return replyOf(200, R"({"matched":true})");
  });
  auto delegate = this->delegate();
  ASSERT_TRUE(
      registerRecipe("walked in", arrivingAtOffice({UsersActivity::arrivedBy(ActivityType::Walking)}), delegate));
  arriveAtOffice();
  advance(60.0);

  EXPECT_EQ(services().requests(kActivityPath).size(), 1u);
  EXPECT_EQ(KeltoSdk::findRecipe("walked in"), nullptr);
  EXPECT_EQ(detailsOf(EventType::ActivityDetermined),
            (std::vector<JsonValue>{JsonValue::object({{"match", true}, {"activity", "Walking"}})}));
  EXPECT_EQ(countOf(EventType::RecipeFired), 0u);
  EXPECT_EQ(delegate->count(), 0u);
  EXPECT_FALSE(positioningOn());
}

// Every answer but a JSON true holds the fire back, and the chain keeps running for the next
// arrival. With no motion at all the samples are still posted, as an empty list.
TEST_F(ConditionScenario, ActivityRepliesThatHoldTheFireBack) {
  struct Case {
    const char* what;
    testing::LoopbackReply reply;
    std::optional<bool> determined;  // the ActivityDetermined event's "match", when one is recorded
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"matched false", replyOf(200, R"({"matched":false})"), false, {}, {}},
      {"matched 1",
       replyOf(200, R"({"matched":1})"),
       std::nullopt,
       {"matched not well formatted"},
       {"response not valid"}},
      {"no matched", replyOf(200, "{}"), std::nullopt, {"matched not well formatted"}, {"response not valid"}},
      {"status 500", replyOf(500, R"({"matched":true})"), std::nullopt, {}, {"response not valid"}},
  };
  auto delegate = this->delegate();
  ASSERT_TRUE(
      registerRecipe("walked in", arrivingAtOffice({UsersActivity::departedBy(ActivityType::Walking)}), delegate));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearTimeline();
    services().clearRequests();
    services().reply(kActivityPath, c.reply);
    arriveAtOffice();
    const auto requests = services().requests(kActivityPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto body = JsonValue::parse(requests[0].body);
    ASSERT_TRUE(body.value);
    EXPECT_TRUE((*body.value)["activities"].isArray());
    EXPECT_EQ((*body.value)["activities"].size(), 0u);
    std::vector<JsonValue> determined;
    for (const auto& entry : timeline()) {
      if (entry.kind == TimelineEntry::Kind::Event && entry.type == EventType::ActivityDetermined) {
        determined.push_back(entry.details);
      }
    }
    if (c.determined) {
      EXPECT_EQ(determined,
                (std::vector<JsonValue>{JsonValue::object({{"match", *c.determined}, {"activity", "Walking"}})}));
    } else {
      EXPECT_TRUE(determined.empty());
    }
    EXPECT_EQ(messagesOf("ActivityCondition.asyncRequestCompleted"), [&] {
      std::vector<std::string> all = c.errors;
      all.insert(all.end(), c.warnings.begin(), c.warnings.end());
      return all;
    }());
    EXPECT_EQ(wrapperAnswers("ActivityCondition"), (std::vector<std::string>{"false"}));
    EXPECT_EQ(countText("event:RecipeFired"), 0u);
    EXPECT_EQ(delegate->count(), 0u);
    leaveOffice();
  }
  // The chain still runs: the next arrival with a match fires.
  services().reply(kActivityPath, replyOf(200, R"({"matched":true})"));
  arriveAtOffice();
  EXPECT_EQ(delegate->count(), 1u);
}

// The farther-than condition pulls one reading after the geofence fired.
TEST_F(ConditionScenario, FartherThanHomeDecidesOnTheFirstPulledReading) {
  struct Case {
    const char* what;
    std::optional<PlatformCoordinate> reading;  // none: no reading within the 60 seconds
    bool fires;
  };
  const std::vector<Case> cases = {
      {"a reading beyond the widened home", PlatformCoordinate{kOfficeLat, kOfficeLon}, true},
      {"a reading on its boundary", lastPointWithin(kHomeLat, kHomeLon, 80.0 + 2000.0), false},
      {"no reading within 60 seconds", std::nullopt, false},
  };
  storeHome(kHomeLat, kHomeLon, 80.0);
  auto delegate = this->delegate();
  ASSERT_TRUE(registerRecipe(
      "away at the office",
      arrivingAtOffice({UsersLocation::isFartherThanPersonalizedPlace(PersonalizedPlaceType::Home, 2.0)}), delegate));
  std::size_t fires = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearTimeline();
    arriveAtOffice();
    EXPECT_TRUE(wrapperAnswers("FartherThanTriggerModifier").empty());
    EXPECT_TRUE(positioningOn());  // the condition's pull
    if (c.reading) {
      reading(c.reading->latitude, c.reading->longitude);
    } else {
      advance(59.0);
      EXPECT_TRUE(wrapperAnswers("FartherThanTriggerModifier").empty());
      advance(1.0);
    }
    EXPECT_EQ(wrapperAnswers("FartherThanTriggerModifier"), (std::vector<std::string>{c.fires ? "true" : "false"}));
    EXPECT_EQ(messagesOf("UsersLocation.onTimedLocationPullerComplete"),
              c.reading ? std::vector<std::string>{} : std::vector<std::string>{"could not get a location reading"});
    if (c.fires) ++fires;
    EXPECT_EQ(delegate->count(), fires);
    leaveOffice();
  }
}

// Without a stored home the condition answers false at once and never asks for positioning.
// Unregistering during the condition's pull leaves the pull to run to its end: the answer is
// logged by the stopped chain and dropped, nothing fires, and nothing is left running after it.
TEST_F(ConditionScenario, AFartherThanPullUnderWayAtUnregisteringEndsWithoutAFire) {
  storeHome(kHomeLat, kHomeLon, 80.0);
  auto delegate = this->delegate();
  ASSERT_TRUE(registerRecipe(
      "away at the office",
      arrivingAtOffice({UsersLocation::isFartherThanPersonalizedPlace(PersonalizedPlaceType::Home, 2.0)}), delegate));
  arriveAtOffice();
  ASSERT_TRUE(positioningOn());
  KeltoSdk::unregister("away at the office");

  reading(kOfficeLat, kOfficeLon);
  advance(60.0);
  EXPECT_EQ(wrapperAnswers("FartherThanTriggerModifier").size(), 1u);
  EXPECT_EQ(countOf(EventType::RecipeFired), 0u);
  EXPECT_EQ(delegate->count(), 0u);
  EXPECT_FALSE(positioningOn());
}

TEST_F(ConditionScenario, FartherThanWithoutHomeIsFalseWithoutAPull) {
  auto delegate = this->delegate();
  ASSERT_TRUE(registerRecipe(
      "away at the office",
      arrivingAtOffice({UsersLocation::isFartherThanPersonalizedPlace(PersonalizedPlaceType::Home, 2.0)}), delegate));
  arrive(kOfficeLat, kOfficeLon);
  reading(kOfficeLat, kOfficeLon);
  advance(119.0);
  takeCalls();
  advance(1.0);
  EXPECT_EQ(wrapperAnswers("FartherThanTriggerModifier"), (std::vector<std::string>{"false"}));
  for (const auto& call : takeCalls()) EXPECT_EQ(call.find("setDesiredAccuracy 100"), std::string::npos) << call;
  EXPECT_FALSE(positioningOn());
  EXPECT_EQ(delegate->count(), 0u);
}

// The conditions are asked in list order, each only after all before it held.
TEST_F(ConditionScenario, ConditionsAreAskedInOrderAndStopAtTheFirstFalse) {
  struct Case {
    const char* what;
    FireTrigger::Conditions conditions;
    PlatformCoordinate reading;
    std::vector<std::string> fartherAnswers;  // both farther-than wrappers share one name
    std::size_t activityRequests;
  };
  storeHome(kHomeLat, kHomeLon, 80.0);
  const std::vector<Case> cases = {
      {"true, then false",
       {UsersLocation::isFartherThanPersonalizedPlace(PersonalizedPlaceType::Home, 2.0),
        UsersLocation::isFartherThanGeofences({office()}, 1.0)},
       {kOfficeLat, kOfficeLon},
       {"true", "false"},
       0},
      {"a false first condition never asks the second",
       {UsersLocation::isFartherThanPersonalizedPlace(PersonalizedPlaceType::Home, 2.0),
        UsersActivity::arrivedBy(ActivityType::Walking)},
       {kHomeLat, kHomeLon},
       {"false"},
       0},
  };
  services().reply(kActivityPath, replyOf(200, R"({"matched":true})"));
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearTimeline();
    services().clearRequests();
    auto delegate = this->delegate();
    const std::string name = "chain " + std::to_string(index++);
    ASSERT_TRUE(registerRecipe(name, arrivingAtOffice(c.conditions), delegate));
    arriveAtOffice();
    reading(c.reading.latitude, c.reading.longitude);  // answers the first condition
    reading(c.reading.latitude, c.reading.longitude);  // and the second, when it is asked
    EXPECT_EQ(wrapperAnswers("FartherThanTriggerModifier"), c.fartherAnswers);
    EXPECT_TRUE(wrapperAnswers("ActivityCondition").empty());
    EXPECT_EQ(services().requests(kActivityPath).size(), c.activityRequests);
    EXPECT_EQ(countText("event:RecipeFired"), 0u);
    EXPECT_EQ(delegate->count(), 0u);
    KeltoSdk::unregister(name);
    leaveOffice();
  }
}

// Two recipes over one trigger: each chain has its own evaluation, and each is answered.
TEST_F(ConditionScenario, TwoRecipesOverOneTriggerEachGetTheirOwnAnswer) {
  storeHome(kHomeLat, kHomeLon, 80.0);
  auto trigger = arrivingAtOffice({UsersLocation::isFartherThanPersonalizedPlace(PersonalizedPlaceType::Home, 2.0)});
  auto first = delegate();
  auto second = delegate();
  ASSERT_TRUE(registerRecipe("first", trigger, first));
  ASSERT_TRUE(registerRecipe("second", trigger, second));
  arriveAtOffice();
  reading(kOfficeLat, kOfficeLon);
  EXPECT_EQ(wrapperAnswers("FartherThanTriggerModifier"), (std::vector<std::string>{"true", "true"}));
  EXPECT_EQ(first->count(), 1u);
  EXPECT_EQ(second->count(), 1u);
  EXPECT_EQ(countOf(EventType::RecipeFired), 2u);
  advance(120.0);  // nothing is left waiting to answer again
  EXPECT_EQ(wrapperAnswers("FartherThanTriggerModifier").size(), 2u);
  EXPECT_EQ(first->count() + second->count(), 2u);
}

}  // namespace
}  // namespace kelto::scenario
