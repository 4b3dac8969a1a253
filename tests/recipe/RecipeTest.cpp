#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ModelTestSupport.h"
#include "engine/CooldownEnforcer.h"
#include "engine/TimeWindowRunner.h"
#include "kelto/ActivityType.h"
#include "kelto/ConfidenceLevel.h"
#include "kelto/Cooldown.h"
#include "kelto/FireTrigger.h"
#include "kelto/Recipe.h"
#include "kelto/RecipeFiredArgs.h"
#include "kelto/TimeWindow.h"
#include "kelto/TransitionType.h"
#include "kelto/TriggerFiredArgs.h"
#include "kelto/UsersActivity.h"
#include "kelto/testing/SimWorld.h"
#include "state/RecipeStateManager.h"

using namespace kelto;
using modeltest::FakePlaceTrigger;

namespace {
// Expected for a start outside 0 to 23. A start later than the end is accepted, as 22 to 6 shows.
const std::string kFrom = "'from' must be between 0 and up to the value of 'to'";
const std::string kTo = "'to' must be between 0 and 23 inclusively";
// Expected for 0 too, as well as for negative counts and 101: the accepted range is 1 to 100.
const std::string kOncePer = "'oncePer' must be between 0 and 100";
const std::string kMinutes = "Cooldown must be at least 5 minutes";
}  // namespace

TEST(TimeWindow, CreateChecksTheStartFirst) {
  struct Case {
    int from;
    int to;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {22, 6, std::nullopt}, {0, 23, std::nullopt}, {7, 7, std::nullopt}, {24, 5, kFrom},
      {-1, 5, kFrom},        {5, 24, kTo},          {5, -1, kTo},         {-1, 30, kFrom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    KeltoSdkErrorPointer ptr;
    auto window = TimeWindow::create(c.from, c.to, &ptr);
    EXPECT_EQ(TimeWindow::create(c.from, c.to) == nullptr, window == nullptr);
    if (c.error) {
      EXPECT_EQ(window, nullptr);
      ASSERT_NE(ptr.error(), nullptr);
      EXPECT_EQ(ptr.error()->message(), *c.error);
    } else {
      ASSERT_NE(window, nullptr);
      EXPECT_EQ(ptr.error(), nullptr);
      EXPECT_EQ(window->from(), c.from);
      EXPECT_EQ(window->to(), c.to);
    }
  }
  auto first = TimeWindow::allDay();
  EXPECT_NE(first, TimeWindow::allDay());
  EXPECT_EQ(first->from(), 0);
  EXPECT_EQ(first->to(), 23);
}

TEST(Cooldown, CreateChecksTheCountThenTheUnitThenTheMinutes) {
  const std::string kUnit = "'frequency' must be Testing, Minutes, Hours or Days";
  struct Case {
    int oncePer;
    CooldownTimeUnit unit;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {0, CooldownTimeUnit::Hours, kOncePer},
      {101, CooldownTimeUnit::Days, kOncePer},
      {-3, CooldownTimeUnit::Testing, kOncePer},
      {0, CooldownTimeUnit::Minutes, kOncePer},
      {4, CooldownTimeUnit::Minutes, kMinutes},
      {5, CooldownTimeUnit::Minutes, std::nullopt},
      {100, CooldownTimeUnit::Minutes, std::nullopt},
      {1, CooldownTimeUnit::Hours, std::nullopt},
      {1, CooldownTimeUnit::Testing, std::nullopt},
      {100, CooldownTimeUnit::Days, std::nullopt},
      {1, static_cast<CooldownTimeUnit>(1), kUnit},
      {5, static_cast<CooldownTimeUnit>(-60), kUnit},
      {100, static_cast<CooldownTimeUnit>(86401), kUnit},
      {0, static_cast<CooldownTimeUnit>(7), kOncePer},
      {4, static_cast<CooldownTimeUnit>(59), kUnit},
  };
  // No line either: the holder carries the refusal, and a line would be the library's first use.
  modeltest::ErrorLines errors;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.oncePer) + " x " + std::to_string(rawValue(c.unit)));
    KeltoSdkErrorPointer ptr;
    auto cooldown = Cooldown::create(c.oncePer, c.unit, &ptr);
    EXPECT_EQ(Cooldown::create(c.oncePer, c.unit) == nullptr, cooldown == nullptr);
    if (c.error) {
      EXPECT_EQ(cooldown, nullptr);
      ASSERT_NE(ptr.error(), nullptr);
      EXPECT_EQ(ptr.error()->message(), *c.error);
    } else {
      ASSERT_NE(cooldown, nullptr);
      EXPECT_EQ(ptr.error(), nullptr);
      EXPECT_EQ(cooldown->oncePer(), c.oncePer);
      EXPECT_EQ(cooldown->frequency(), c.unit);
    }
  }
  EXPECT_EQ(errors.lines(), std::vector<std::string>{});
  auto fallback = Cooldown::defaultCooldown();
  EXPECT_NE(fallback, Cooldown::defaultCooldown());
  EXPECT_EQ(fallback->oncePer(), 30);
  EXPECT_EQ(fallback->frequency(), CooldownTimeUnit::Minutes);
}

TEST(CooldownTimeUnit, RawValuesAreSeconds) {
  struct Case {
    int raw;
    std::optional<CooldownTimeUnit> unit;
  };
  for (const auto& c : std::vector<Case>{{0, CooldownTimeUnit::Testing},
                                         {60, CooldownTimeUnit::Minutes},
                                         {3600, CooldownTimeUnit::Hours},
                                         {86400, CooldownTimeUnit::Days},
                                         {1, std::nullopt},
                                         {-60, std::nullopt},
                                         {86401, std::nullopt}}) {
    SCOPED_TRACE(c.raw);
    // The raw value has to match exactly: 86401 is not taken as Days, nor 1 as Testing.
    EXPECT_EQ(cooldownTimeUnitFromRawValue(c.raw), c.unit);
    if (c.unit) {
      // 100 is the largest count a cooldown accepts, and 100 days come to 8,640,000 seconds.
      EXPECT_EQ(times(*c.unit, 100), 100LL * c.raw);
    }
  }
}

TEST(Recipe, DefaultsToAllDayAndFiveMinutes) {
  platform::SimWorld world;
  auto trigger = FireTrigger::whenEntersPoi(PoiType::Restaurant);
  auto recipe = std::make_shared<Recipe>("lunch", trigger);
  EXPECT_EQ(recipe->name(), "lunch");
  EXPECT_EQ(recipe->trigger(), trigger);
  // The trigger's keys sit beside the recipe's own, not in a nested object. The cooldown's unit
  // appears as its raw value in seconds, so 5 with 60 means five minutes.
  EXPECT_EQ(recipe->details(), JsonValue::object({{"recipeName", "lunch"},
                                                  {"twStart", 0},
                                                  {"twEnd", 23},
                                                  {"cooldownOncePer", 5},
                                                  {"cooldownFrequency", 60},
                                                  {"triggerType", "PoiTrigger"},
                                                  {"transition", "Enter"},
                                                  {"category", "Restaurant"}}));
  EXPECT_FALSE(recipe->details().contains("conditions"));
  // The window's hours stay numbers, unlike the numbers in the place triggers' details, which are
  // text.
  EXPECT_TRUE(recipe->details()["twStart"].isInteger());
}

TEST(Recipe, DetailsMergeTheTriggersOverTheRecipesOwnKeys) {
  platform::SimWorld world;
  auto place = std::make_shared<FakePlaceTrigger>(JsonValue::object({{"recipeName", "from trigger"}, {"k", "v"}}));
  auto trigger =
      ModelAccess::makeTrigger(place, FireTrigger::Conditions{UsersActivity::arrivedBy(ActivityType::Cycling)});
  Recipe recipe("evening", trigger, TimeWindow::create(18, 2), Cooldown::create(2, CooldownTimeUnit::Hours));
  const JsonValue details = recipe.details();
  EXPECT_EQ(details["recipeName"], JsonValue("from trigger"));
  EXPECT_EQ(details["twStart"], JsonValue(18));
  EXPECT_EQ(details["twEnd"], JsonValue(2));
  EXPECT_EQ(details["cooldownOncePer"], JsonValue(2));
  EXPECT_EQ(details["cooldownFrequency"], JsonValue(3600));
  EXPECT_EQ(details["k"], JsonValue("v"));
  EXPECT_EQ(details["conditions"],
            JsonValue::array({JsonValue::object({{"condition", "Activity"}, {"activityType", "Cycling"}})}));

  EXPECT_EQ(recipe.details(), details);
  const JsonValue replacement = JsonValue::object({{"only", true}});
  recipe.setDetails(replacement);
  EXPECT_EQ(recipe.details(), replacement);
}

TEST(Recipe, ConcurrentFirstReadsOfDetailsAgree) {
  platform::SimWorld world;
  auto recipe = std::make_shared<Recipe>(
      "r", FireTrigger::whenExitsGeofences({std::make_shared<CustomGeofence>(1.0, 1.0, 50.0, "a")}, 3.0,
                                           {UsersActivity::arrivedBy(ActivityType::Running)}));
  std::vector<JsonValue> seen(8);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Odd threads read the recipe and even ones read its trigger directly. The recipe's details
    // include the trigger's, so both groups need the trigger's details, possibly for the first
    // time and at the same moment.
    readers.emplace_back([&, i] { seen[i] = (i % 2 ? recipe->details() : recipe->trigger()->details()); });
  }
  // The comparisons need all the threads finished, since each one writes its own element of seen.
  for (auto& reader : readers) reader.join();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], i % 2 ? recipe->details() : recipe->trigger()->details());
  }
}

TEST(Recipe, BuildsTheRunnersTheEngineAsksFor) {
  platform::SimWorld world;
  auto recipe = std::make_shared<Recipe>("r", FireTrigger::whenEntersPersonalizedPlace(PersonalizedPlaceType::Home));
  EXPECT_NE(ModelRunners::createTriggerRunner(*recipe), nullptr);
  // Both runners exist until the comparison is done, so different pointers mean two separate
  // objects.
  EXPECT_NE(ModelRunners::createTriggerRunner(*recipe), ModelRunners::createTriggerRunner(*recipe));
  // No window or cooldown was passed to this recipe, so these dereferences rely on the constructor
  // filling in defaults.
  EXPECT_NE(ModelRunners::createRunner(*recipe->timeWindow(), recipe), nullptr);
  auto store = std::make_shared<RecipeStateManager>(recipe->name());
  EXPECT_NE(ModelRunners::createRunner(*recipe->cooldown(), recipe, store), nullptr);
}

TEST(Enumerations, RawValuesInAndOut) {
  // Runs past both ends of the four enumerations, so a raw value accepted outside the ranges below
  // fails, and so does one refused inside them.
  for (int raw = -1; raw <= 8; ++raw) {
    SCOPED_TRACE(raw);
    const auto activity = activityTypeFromRawValue(raw);
    EXPECT_EQ(activity.has_value(), raw >= 1 && raw <= 6);
    if (activity) {
      EXPECT_EQ(rawValue(*activity), raw);
    }
    const auto transition = transitionTypeFromRawValue(raw);
    EXPECT_EQ(transition.has_value(), raw == 1 || raw == 2);
    if (transition) {
      EXPECT_EQ(rawValue(*transition), raw);
    }
    const auto kind = triggerTypeFromRawValue(raw);
    EXPECT_EQ(kind.has_value(), raw >= 1 && raw <= 3);
    if (kind) {
      EXPECT_EQ(rawValue(*kind), raw);
    }
    const auto level = confidenceLevelFromRawValue(raw);
    // Zero is a real level here, Undetermined, while the three conversions above refuse it.
    EXPECT_EQ(level.has_value(), raw >= 0 && raw <= 3);
    if (level) {
      EXPECT_EQ(rawValue(*level), raw);
    }
  }
  EXPECT_EQ(description(TransitionType::Exit), "Exit");
  EXPECT_EQ(description(TransitionType::Enter), "Enter");
  EXPECT_EQ(rawValue(ConfidenceLevel::Undetermined), 0);
  EXPECT_EQ(rawValue(ConfidenceLevel::High), 3);
}

// Each type has two texts: description is capitalised, as in the details, and stringValue is the
// lower-case form. Unknown has both as well.
TEST(ActivityType, TextsForDetailsAndForTheService) {
  struct Case {
    ActivityType type;
    const char* description;
    const char* stringValue;
  };
  for (const auto& c : std::vector<Case>{{ActivityType::Automotive, "Automotive", "automotive"},
                                         {ActivityType::Cycling, "Cycling", "cycling"},
                                         {ActivityType::Running, "Running", "running"},
                                         {ActivityType::Stationary, "Stationary", "stationary"},
                                         {ActivityType::Walking, "Walking", "walking"},
                                         {ActivityType::Unknown, "Unknown", "unknown"}}) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(description(c.type), c.description);
    EXPECT_EQ(stringValue(c.type), c.stringValue);
  }
}

TEST(ConfidenceLevel, ParseIsExactAndCaseSensitive) {
  struct Case {
    const char* text;
    std::optional<ConfidenceLevel> level;
  };
  // Nothing is trimmed, and neither another case nor a raw number such as "3" is accepted. The
  // accepted texts are what description returns, which the loop checks by going back.
  for (const auto& c : std::vector<Case>{{"High", ConfidenceLevel::High},
                                         {"Medium", ConfidenceLevel::Medium},
                                         {"Low", ConfidenceLevel::Low},
                                         {"Undetermined", ConfidenceLevel::Undetermined},
                                         {"high", std::nullopt},
                                         {" High", std::nullopt},
                                         {"High ", std::nullopt},
                                         {"", std::nullopt},
                                         {"3", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseConfidenceLevel(c.text), c.level);
    if (c.level) {
      EXPECT_EQ(description(*c.level), c.text);
    }
  }
}

// No home reaches the host unrounded, at any construction; other places pass as the same objects.
TEST(TriggerFiredArgs, RoundsTheHomeOnlyAndKeepsTheOrder) {
  platform::SimWorld world;
  auto home = std::make_shared<PersonalizedPlace>(37.123456, -122.987654, 60.0, PersonalizedPlaceType::Home);
  auto work = std::make_shared<PersonalizedPlace>(37.654321, -122.123456, 80.0, PersonalizedPlaceType::Work);
  auto fence = std::make_shared<CustomGeofence>(48.111111, 11.222222, 40.0, "f");
  const TriggerFiredArgs args(1000.0, {home, work, fence}, ConfidenceLevel::Medium);
  ASSERT_EQ(args.places().size(), 3u);
  // The home keeps its place at the front of the list and its type, but must be a new object,
  // since the one passed in holds the full coordinates.
  auto rounded = std::dynamic_pointer_cast<PersonalizedPlace>(args.places()[0]);
  ASSERT_NE(rounded, nullptr);
  EXPECT_NE(rounded, home);
  EXPECT_EQ(rounded->personalizedPlaceType(), PersonalizedPlaceType::Home);
  // Three decimals, rounded to the nearest: -122.987654 becomes -122.988, where cutting off the
  // digits would give -122.987. The radius is passed on unchanged.
  EXPECT_DOUBLE_EQ(rounded->location()->latitude(), 37.123);
  EXPECT_DOUBLE_EQ(rounded->location()->longitude(), -122.988);
  EXPECT_EQ(rounded->radius(), 60.0);
  // The work place has six decimals as well, yet it must come back as the very object passed in;
  // only the home type is rounded.
  EXPECT_EQ(args.places()[1], work);
  EXPECT_EQ(args.places()[2], fence);
  EXPECT_EQ(args.timestamp(), 1000.0);
  EXPECT_EQ(args.confidenceLevel(), ConfidenceLevel::Medium);

  auto recipe = std::make_shared<Recipe>("r", FireTrigger::whenEntersPoi(PoiType::Bar));
  auto triggerArgs = std::make_shared<TriggerFiredArgs>(args);
  const RecipeFiredArgs fired(2000.0, recipe, {triggerArgs}, ConfidenceLevel::Low);
  EXPECT_EQ(fired.recipe(), recipe);
  EXPECT_EQ(fired.timestamp(), 2000.0);
  EXPECT_EQ(fired.confidenceLevel(), ConfidenceLevel::Low);
  ASSERT_EQ(fired.triggersFired().size(), 1u);
  // The trigger's arguments are handed on by pointer, not copied.
  EXPECT_EQ(fired.triggersFired()[0], triggerArgs);
}
