#include "state/RecipeStateManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/SdkAppContext.h"
#include "platform/KeyedArchive.h"
#include "platform/UserDefaults.h"
#include "kelto/testing/SimWorld.h"

namespace kelto {
namespace {

// A small archivable value for the list cases.
struct Tag {
  static constexpr const char* kArchivedClassName = "_TtC8KeltoSdk3Tag";
  std::string name;
  // Has to match the name given to registerClass, since that name links an archived object to the
  // function that decodes it.
  std::string archivedClassName() const { return kArchivedClassName; }
  void encodeWithCoder(platform::Coder& coder) const { coder.encodeString("name", name); }
};

class RecipeStateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Archiver::registerClass<Tag>(Tag::kArchivedClassName,
                                           [](const platform::Decoder& d) -> std::shared_ptr<Tag> {
                                             auto name = d.decodeString("name");
                                             if (!name) return nullptr;
                                             return std::make_shared<Tag>(Tag{*name});
                                           });
    SdkAppContext::setGetCurrentDate([this] { return savedAt; });
  }
  void TearDown() override { SdkAppContext::setGetCurrentDate(nullptr); }

  static platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
  // The store's keys (the library keeps others, such as the user id, in the same store).
  static std::vector<std::string> stateKeys() {
    std::vector<std::string> keys;
    for (const auto& key : defaults().keys()) {
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      if (key.rfind("brisko:", 0) == 0) keys.push_back(key);
    }
    return keys;
  }

  platform::SimWorld world;
  Date savedAt = 1000.25;
};

TEST_F(RecipeStateManagerTest, SaveWritesTheValueAndTheLibraryClockTimeUnderTheExactKeys) {
  // The name contains a colon and a space to show that it enters the key unescaped.
  RecipeStateManager store("Morning: coffee");
  const Date fireTime = 1772400000.5;
  store.saveDateValue("CooldownEnforcer", "lastTriggerFireTime", fireTime);

  const std::string key = "brisko:Morning: coffee:CooldownEnforcer:lastTriggerFireTime";
  EXPECT_EQ(stateKeys(), (std::vector<std::string>{key, key + ":date"}));
  EXPECT_EQ(defaults().object(key), platform::DefaultsValue::date(fireTime));
  // The time of the save comes from the library's clock, not the system clock.
  EXPECT_EQ(defaults().object(key + ":date"), platform::DefaultsValue::date(1000.25));

  const StateResponse read = store.getValue("CooldownEnforcer", "lastTriggerFireTime");
  EXPECT_EQ(read.value(), platform::DefaultsValue::date(fireTime));
  EXPECT_EQ(read.timeSaved(), 1000.25);
}

TEST_F(RecipeStateManagerTest, EachSaveFormAnswersItsOwnKindOfValue) {
  RecipeStateManager store("r");
  store.saveBoolValue("C", "flag", true);
  // This is -(2^53 + 1), which a double cannot hold: a detour through floating point would give
  // -9007199254740992.
  store.saveIntValue("C", "count", -9007199254740993LL);
  store.saveArrayValue("C", "list", std::vector<std::shared_ptr<Tag>>{std::make_shared<Tag>(Tag{"a"})});

  const StateResponse flag = store.getValue("C", "flag");
  ASSERT_TRUE(flag.value());
  // A saved bool reads back as a number, so its kind alone does not tell it from a saved integer.
  EXPECT_TRUE(flag.value()->isNumber());
  EXPECT_EQ(flag.value()->boolValue(), true);

  const StateResponse count = store.getValue("C", "count");
  ASSERT_TRUE(count.value());
  EXPECT_TRUE(count.value()->isNumber());
  EXPECT_EQ(count.value()->integerValue(), -9007199254740993LL);

  // getValue hands back the stored archive as data, not the list.
  const StateResponse list = store.getValue("C", "list");
  ASSERT_TRUE(list.value());
  EXPECT_TRUE(list.value()->isData());
  EXPECT_EQ(list.timeSaved(), savedAt);
}

TEST_F(RecipeStateManagerTest, ArrayReadsBackInOrderAndAnEmptyListStillHasATime) {
  RecipeStateManager store("r");
  store.saveArrayValue(
      "ExitVisitPlaceDataCollector", "lastPlacesEntered",
      std::vector<std::shared_ptr<Tag>>{std::make_shared<Tag>(Tag{"home"}), std::make_shared<Tag>(Tag{"gym"})});
  const StateArrayResponse read = store.getArrayValue("ExitVisitPlaceDataCollector", "lastPlacesEntered");
  const auto tags = read.valuesAs<Tag>();
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0]->name, "home");
  EXPECT_EQ(tags[1]->name, "gym");
  EXPECT_EQ(read.timeSaved(), savedAt);

  savedAt = 2000.0;
  store.saveArrayValue("ExitVisitPlaceDataCollector", "lastPlacesEntered", std::vector<platform::ArchivedObject>{});
  const StateArrayResponse empty = store.getArrayValue("ExitVisitPlaceDataCollector", "lastPlacesEntered");
  EXPECT_TRUE(empty.values().empty());
  EXPECT_EQ(empty.timeSaved(), 2000.0);
}

TEST_F(RecipeStateManagerTest, ReadsOfAnotherKindAreNotConverted) {
  RecipeStateManager store("r");
  store.saveDateValue("C", "k", 5.0);
  // The date is not turned into a list, yet its time is still returned, because the two entries
  // are read independently.
  const StateArrayResponse asList = store.getArrayValue("C", "k");
  EXPECT_TRUE(asList.values().empty());
  EXPECT_EQ(asList.timeSaved(), savedAt);

  // A time-saved entry that is not a date reads as no time.
  defaults().setString("brisko:r:C:k:date", "yesterday");
  EXPECT_FALSE(store.getValue("C", "k").timeSaved());
}

TEST_F(RecipeStateManagerTest, RemoveErasesBothKeysAndReadsThenActAsNeverSaved) {
  RecipeStateManager store("r");
  store.saveDateValue("C", "k", 5.0);
  store.removeValue("C", "k");
  store.removeValue("C", "never");  // harmless

  EXPECT_TRUE(stateKeys().empty());
  const StateResponse value = store.getValue("C", "k");
  EXPECT_FALSE(value.value());
  EXPECT_FALSE(value.timeSaved());
  const StateArrayResponse list = store.getArrayValue("C", "k");
  EXPECT_TRUE(list.values().empty());
  EXPECT_FALSE(list.timeSaved());
}

// A save and its time, or a removal of both, are one commit: a fire costs one write to the store,
// and no process ever sees a value without its time.
TEST_F(RecipeStateManagerTest, EachSaveOrRemovalOfAPairIsOneCommit) {
  RecipeStateManager store("r1");
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"date", [&] { store.saveDateValue("C", "date", 5.0); }},
      {"bool", [&] { store.saveBoolValue("C", "bool", true); }},
      {"int", [&] { store.saveIntValue("C", "int", 7); }},
      {"array",
       [&] { store.saveArrayValue("C", "array", std::vector<std::shared_ptr<Tag>>{std::make_shared<Tag>(Tag{"a"})}); }},
      {"remove", [&] { store.removeValue("C", "date"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t before = defaults().commitCount();
    c.change();
    EXPECT_EQ(defaults().commitCount() - before, 1u);
  }
  EXPECT_EQ(stateKeys().size(), 6u);  // the date pair is gone, three pairs remain
}

TEST_F(RecipeStateManagerTest, StoresShareValuesByRecipeNameOnly) {
  // Two separate objects with one name: they can only share values through the defaults.
  RecipeStateManager first("Commute");
  RecipeStateManager sameName("Commute");
  RecipeStateManager other("Gym");

  first.saveDateValue("C", "k", 5.0);
  savedAt = 3000.0;
  sameName.saveDateValue("C", "k", 6.0);  // overwrites value and time

  const StateResponse read = first.getValue("C", "k");
  // The first store sees 6 and not the 5 it saved itself, so reads go to the shared defaults and
  // not to a copy kept in the object.
  EXPECT_EQ(read.value(), platform::DefaultsValue::date(6.0));
  EXPECT_EQ(read.timeSaved(), 3000.0);
  EXPECT_FALSE(other.getValue("C", "k").value());
}

}  // namespace
}  // namespace kelto
