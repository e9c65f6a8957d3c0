/*
 * Checks how the source index finds the lowest source number through views. AddView takes a switch
 * type and a list of level ids. FindLowest takes that view and one index per level id, in the same
 * order, and returns the lowest source number of that type whose levels hold exactly those
 * indexes, or -1 if none does. The index is reached through the SourceList singleton, which SetUp
 * and TearDown both reset, so each test starts from an empty list. Views keep up with later adds
 * and go stale once the list is cleared.
 */
#include <gtest/gtest.h>

#include <vector>

#include "config/SourceIndex.h"
#include "config/SourceList.h"

namespace {

using Levels = std::vector<std::pair<const char*, int>>;

class SourceIndexTest : public testing::Test {
 protected:
  void SetUp() override { SourceList::ResetForTests(); }
  void TearDown() override { SourceList::ResetForTests(); }

  // Builds a source with the given levels and adds it under number. A fatal assertion in a helper
  // returns only from the helper, so a refused add fails the test but the caller carries on.
  static void Add(unsigned number, const char* type, const Levels& levels) {
    Source source(number, "Source", type);
    for (const auto& [id, index] : levels) source.AddLevel(id, index, nullptr);
    ASSERT_TRUE(SourceList::Get()->Add(number, source));
  }
  static int Find(const char* type, const std::vector<wxString>& levelIds,
                  const std::vector<int>& indexes) {
    SourceIndex& index = SourceList::Get()->GetIndex();
    // Makes a new view for every lookup, so no case depends on a view made by an earlier one.
    return index.FindLowest(index.AddView(type, levelIds), indexes);
  }
};

TEST_F(SourceIndexTest, FindsTheLowestNumberOfTheTypeWithEveryIndex) {
  Add(6, "Stereo", {{"L", 3}, {"R", 4}});
  Add(5, "Stereo", {{"L", 3}, {"R", 4}});  // listed after 6, found before it
  Add(3, "Mono", {{"L", 3}, {"R", 4}});
  Add(4, "Stereo", {{"L", 1}, {"R", 2}});
  Add(8, "Stereo", {{"L", 7}});
  Add(9, "Stereo", {{"L", 9}, {"R", 10}, {"X", 1}});
  Add(7, "Stereo", {{"L", -1}, {"R", 6}});
  Add(2, "Stereo", {});
  struct Case {
    const char* name;
    const char* type;
    std::vector<wxString> levelIds;
    std::vector<int> indexes;
    int found;
  };
  const Case cases[] = {
      {"one match", "Stereo", {"L", "R"}, {1, 2}, 4},
      {"a tie: the lowest number of the type", "Stereo", {"L", "R"}, {3, 4}, 5},
      {"the other type", "Mono", {"L", "R"}, {3, 4}, 3},
      {"a source lacking a level never matches it", "Stereo", {"L", "R"}, {7, 8}, -1},
      {"a switch with routers on one level only", "Stereo", {"L"}, {7}, 8},
      {"the tie on one level", "Stereo", {"L"}, {3}, 5},
      {"levels the switch lacks do not count", "Stereo", {"L", "R"}, {9, 10}, 9},
      {"a level at -1 is none", "Stereo", {"L", "R"}, {-1, 6}, -1},
      {"indexes belong to their levels", "Stereo", {"L", "R"}, {2, 1}, -1},
      {"the levels in another order", "Stereo", {"R", "L"}, {4, 3}, 5},
      {"no levels: the lowest of the type", "Stereo", {}, {}, 2},
      {"no levels, the other type", "Mono", {}, {}, 3},
      {"a type without sources", "Mono Plus", {"L"}, {3}, -1},
      {"level ids are compared exactly", "Stereo", {"l", "R"}, {3, 4}, -1},
  };
  // Each failure message carries the case name, so it shows which rule broke. For example, source
  // 9 has a third level X that a view over L and R ignores, so {9, 10} finds 9.
  for (const Case& c : cases) EXPECT_EQ(Find(c.type, c.levelIds, c.indexes), c.found) << c.name;
}

TEST_F(SourceIndexTest, ViewsFollowAddsAndEndWithClear) {
  Add(5, "Stereo", {{"L", 3}, {"R", 4}});
  SourceIndex& index = SourceList::Get()->GetIndex();
  const SourceIndex::ViewId view = index.AddView("Stereo", {"L", "R"});
  EXPECT_EQ(index.FindLowest(view, {3, 4}), 5);
  EXPECT_EQ(index.FindLowest(view, {5, 6}), -1);

  // Sources added after the view was made are found through it.
  Add(7, "Stereo", {{"L", 5}, {"R", 6}});
  Add(1, "Stereo", {{"L", 3}, {"R", 4}});
  Add(2, "Mono", {{"L", 5}, {"R", 6}});
  EXPECT_EQ(index.FindLowest(view, {3, 4}), 1);
  EXPECT_EQ(index.FindLowest(view, {5, 6}), 7);
  // A refused duplicate number is not listed either.
  Source duplicate(5, "Refused", "Stereo");
  duplicate.AddLevel("L", 5, nullptr);
  duplicate.AddLevel("R", 6, nullptr);
  EXPECT_FALSE(SourceList::Get()->Add(5, duplicate));
  EXPECT_EQ(index.FindLowest(view, {5, 6}), 7);

  // A reload empties the list: the old view finds nothing, even once the list holds sources.
  SourceList::Get()->Clear();
  // The view made before the Clear no longer counts as current.
  EXPECT_FALSE(index.IsCurrent(view));
  Add(9, "Stereo", {{"L", 3}, {"R", 4}});
  EXPECT_EQ(index.FindLowest(view, {3, 4}), -1);
  // A view made after the clear finds source 9 at once, where the stale view checked just above
  // finds nothing.
  EXPECT_EQ(Find("Stereo", {"L", "R"}, {3, 4}), 9);
  EXPECT_EQ(Find("Stereo", {"L", "R"}, {5, 6}), -1);
  // A default-constructed ViewId is not current either.
  EXPECT_FALSE(index.IsCurrent(SourceIndex::ViewId()));
}

}  // namespace
