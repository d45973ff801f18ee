// Tests of the kernel's debug output: its print functions, debug lists and the debug map.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "captured_output.h"
#include "tavi_fixture.h"

namespace {

// Checks debug text by capturing it from a stream, and ownership by counting tracked memory
// blocks. new_list and new_entity allocate tracked memory, so the block count shows whether an
// object was really freed, and baseline_blocks_ is the level to return to. A list belongs to its
// maker until it is put into a debug_map; from then on the map deletes it when it is replaced, on
// clear() or with the map itself. That is why the list tests delete their lists and the map tests
// do not.
int file_slot = 0;

DEBUG_LIST* new_list(const char* name) {
    return new (TAVI_MEM_PERMANENT, "debug_test", __LINE__, &file_slot) DEBUG_LIST(name);
}

ENTITY* new_entity() {
    return new (TAVI_MEM_PERMANENT, "debug_test", __LINE__, &file_slot) ENTITY;
}

using DebugOutput = TaviFixture;

TEST_F(DebugOutput, FprintfFormatsLikePrintf) {
    captured_output out;
    // The result is the number of characters written: 12 up to the value, 2 for 42 and 1 for the
    // newline.
    EXPECT_EQ(tavi_fprintf(out.stream(), "MESH count: %d\n", 42), 15);
    EXPECT_EQ(out.text(), "MESH count: 42\n");
}

TEST_F(DebugOutput, FprintfPassesPerCentSignsOfAnArgumentThroughUnchanged) {
    captured_output out;
    // The text arrives as an argument, so it must not be scanned as a format a second time; its
    // final two signs stay two.
    tavi_fprintf(out.stream(), "%s", "100% %d %s%%");
    EXPECT_EQ(out.text(), "100% %d %s%%");
}

TEST_F(DebugOutput, NullStreamPrintsNothing) {
    EXPECT_EQ(tavi_fprintf(nullptr, "%d", 7), 0);
    // These two return nothing, so the check is only that they come back from a null stream.
    debug_title("title", nullptr);
    debug_newline(nullptr);
}

TEST_F(DebugOutput, LeaderIsFourSpaces) {
    EXPECT_STREQ(debug_leader(), "    ");
}

TEST_F(DebugOutput, TitleFollowsTheLeaderLeftAlignedInTwentyFourColumns) {
    struct padding_case {
        const char* title;
        const char* printed;
    };
    // Four blanks of leader and 24 columns make 28 characters: the 13 letters of the first title
    // are followed by 11 blanks, the empty title gives 28 blanks. A title of 24 characters gets no
    // blank after it, and a longer one is printed whole, not cut.
    const padding_case cases[] = {
        {"MESHBODY type", "    MESHBODY type           "},
        {"", "                            "},
        {"exactly twenty-four long", "    exactly twenty-four long"},
        {"a title longer than its columns", "    a title longer than its columns"},
    };
    for (const padding_case& c : cases) {
        captured_output out;
        debug_title(c.title, out.stream());
        EXPECT_EQ(out.text(), c.printed) << "title \"" << c.title << "\"";
    }
}

TEST_F(DebugOutput, ValueFollowsTheTitleOnTheSameLineAndNewlineEndsIt) {
    captured_output out;
    debug_title("MESHBODY type", out.stream());
    tavi_fprintf(out.stream(), "%d", 3);
    debug_newline(out.stream());
    EXPECT_EQ(out.text(), "    MESHBODY type           3\n");
}

using DebugList = TaviFixture;

TEST_F(DebugList, KeepsACopyOfItsName) {
    char name[] = "meshbody";
    DEBUG_LIST* list = new_list(name);
    // Changing the caller's buffer afterwards tells a copied name from a kept pointer.
    name[0] = 'X';
    EXPECT_STREQ(list->name(), "meshbody");
    EXPECT_NE(list->name(), name);
    delete list;
}

TEST_F(DebugList, NumbersEntitiesInTheOrderTheyAreFirstListed) {
    DEBUG_LIST* list = new_list("meshbody");
    ENTITY* a = new_entity();
    ENTITY* b = new_entity();
    ENTITY* c = new_entity();

    EXPECT_EQ(list->lookup(a, 1), 0);
    EXPECT_EQ(list->lookup(b, 2), 1);
    // A listed entity keeps its first number, whatever the flag: a stays 0 here, and b stays 1
    // with flag 0.
    EXPECT_EQ(list->lookup(a, 1), 0);
    EXPECT_EQ(list->lookup(b, 0), 1);
    // A negative flag lists an entity just as a positive one does, so c takes the next number, 2.
    EXPECT_EQ(list->lookup(c, -1), 2);
    EXPECT_EQ(list->count(), 3);
    delete list;
    // Deleting the list leaves the entities it numbered alive, so they still have to be given up
    // one by one.
    for (ENTITY* entity : {a, b, c}) {
        entity->lose();
    }
}

TEST_F(DebugList, FlagZeroGivesMinusOneForAnUnlistedEntityAndListsNothing) {
    DEBUG_LIST* list = new_list("meshbody");
    ENTITY* a = new_entity();
    ENTITY* b = new_entity();

    EXPECT_EQ(list->lookup(a, 0), -1);
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(list->lookup(b, 1), 0) << "a refused lookup must not use up a number";
    EXPECT_EQ(list->lookup(a, 0), -1);
    EXPECT_EQ(list->count(), 1);
    delete list;
    a->lose();
    b->lose();
}

TEST_F(DebugList, ConstructionThatRaisesLeavesNothingBehind) {
    // The first tracked allocation is the list itself, the second its name.
    for (long long failing : {1, 2}) {
        tavi_test::fail_allocation(failing);
        EXPECT_THROW(new_list("meshbody"), tavi_exception) << "allocation " << failing;
        // Makes sure that the exception came from the armed fault, and that the list still makes
        // the allocation being tested.
        EXPECT_TRUE(tavi_test::fault_fired());
        tavi_test::clear_faults();
        EXPECT_EQ(tavi_tracked_blocks(), baseline_blocks_) << "allocation " << failing;
    }
}

class DebugMap : public TaviFixture {
  protected:
    // Both keys hold 0 on purpose: the map goes by the address of a key, not by its value, so
    // these are two different keys.
    const int first_key_ = 0;
    const int second_key_ = 0;
};

TEST_F(DebugMap, GetGivesTheListPutUnderAKeyAndNullForOtherKeys) {
    debug_map map;
    DEBUG_LIST* first = new_list("first");
    DEBUG_LIST* second = new_list("second");
    map.put(&first_key_, first);
    map.put(&second_key_, second);

    EXPECT_EQ(map.get(&first_key_), first);
    EXPECT_EQ(map.get(&second_key_), second);
    // The address of the test object itself, under which nothing was put.
    EXPECT_EQ(map.get(this), nullptr);
}

TEST_F(DebugMap, PutDeletesTheListItReplaces) {
    debug_map map;
    map.put(&first_key_, new_list("earlier"));
    // Taken while the map holds one list. The new list adds its blocks and the replacement frees
    // the earlier one's, so the count must end where it stands now.
    const long long blocks_with_one_list = tavi_tracked_blocks();
    DEBUG_LIST* later = new_list("later");

    map.put(&first_key_, later);
    EXPECT_EQ(map.get(&first_key_), later);
    EXPECT_EQ(tavi_tracked_blocks(), blocks_with_one_list);
}

TEST_F(DebugMap, PuttingTheSameListAgainKeepsIt) {
    debug_map map;
    DEBUG_LIST* list = new_list("meshbody");
    map.put(&first_key_, list);
    // A put that deletes the old list without comparing pointers would free the very list it then
    // stores.
    map.put(&first_key_, list);

    ASSERT_EQ(map.get(&first_key_), list);
    EXPECT_STREQ(list->name(), "meshbody");
}

TEST_F(DebugMap, ClearDeletesEveryListAndForgetsThem) {
    debug_map map;
    map.put(&first_key_, new_list("first"));
    map.put(&second_key_, new_list("second"));

    map.clear();
    // The map is still alive here, so the freed blocks below are the work of clear() and not of
    // the destructor.
    EXPECT_EQ(map.get(&first_key_), nullptr);
    EXPECT_EQ(map.get(&second_key_), nullptr);
    EXPECT_EQ(tavi_tracked_blocks(), baseline_blocks_);
}

TEST_F(DebugMap, DestroyingTheMapDeletesItsLists) {
    {
        debug_map map;
        map.put(&first_key_, new_list("first"));
        map.put(&second_key_, new_list("second"));
    }
    EXPECT_EQ(tavi_tracked_blocks(), baseline_blocks_);
}

TEST_F(DebugMap, CurrentMapStaysTheSameAndTheTestHookEmptiesIt) {
    debug_map* current = dmap.address();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(dmap.address(), current);

    current->put(&first_key_, new_list("meshbody"));
    tavi_test::clear_debug_map();
    // The hook empties the map but keeps the object, so a pointer obtained earlier stays usable.
    EXPECT_EQ(dmap.address(), current);
    EXPECT_EQ(current->get(&first_key_), nullptr);
    EXPECT_EQ(tavi_tracked_blocks(), baseline_blocks_);
}

}  // namespace
