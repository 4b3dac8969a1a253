#include "foundation/KeyedList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelto {
namespace {

std::vector<std::string> valuesOf(const KeyedList<int, std::string>& list) { return list.values(); }

// The list keeps insertion order through removals, and a key added more than once gives its
// values back in that order too, whatever order the index keeps them in.
TEST(KeyedListTest, RemovalsKeepTheOrderOfWhatStaysAndGiveBackAKeysValuesInListOrder) {
  const struct {
    const char* name;
    int removed;
    std::vector<std::string> taken;
    std::vector<std::string> left;
  } cases[] = {
      {"a key added three times", 1, {"a1", "a2", "a3"}, {"b", "c"}},
      {"a key added once", 2, {"b"}, {"a1", "a2", "c", "a3"}},
      {"the last key", 3, {"c"}, {"a1", "a2", "b", "a3"}},
      {"a key never added", 9, {}, {"a1", "a2", "b", "c", "a3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyedList<int, std::string> list;
    list.append(1, "a1");
    list.append(1, "a2");
    list.append(2, "b");
    list.append(3, "c");
    list.append(1, "a3");
    std::vector<std::string> taken{"before"};
    EXPECT_EQ(list.removeAll(c.removed, taken), c.taken.size());
    taken.erase(taken.begin());
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(valuesOf(list), c.left);
    EXPECT_FALSE(list.contains(c.removed));
    EXPECT_EQ(list.size(), c.left.size());
    list.append(c.removed, "again");
    EXPECT_EQ(valuesOf(list).back(), "again");
    std::vector<std::string> all;
    list.clear(all);
    EXPECT_EQ(all.size(), c.left.size() + 1);
    EXPECT_TRUE(list.empty());
  }
}

}  // namespace
}  // namespace kelto
