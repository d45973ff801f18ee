// Tests of the kernel's method tables: adding, replacing and choosing functions by name and type.
#include <cstring>

#include "tavi_fixture.h"

namespace {

// The tests compare the addresses of these functions and do not call them. The different return
// values keep the three from being merged by a linker that folds identical code.
int answer_one(void*, const METHOD_ARGS&) {
    return 1;
}
int answer_two(void*, const METHOD_ARGS&) {
    return 2;
}
int answer_three(void*, const METHOD_ARGS&) {
    return 3;
}

const METHOD_ID early_id("early", "early_args");

// Fills a table defined further down, from static initialisation: the table's turn to be
// initialised comes after this, so it must already be usable and must not be emptied afterwards.
METHOD_FUNCTION add_during_static_initialisation();

struct early_registration {
    // Evaluated while the object below is being constructed, which is what makes the addition run
    // during static initialisation. The answer is kept for the test to check.
    METHOD_FUNCTION replaced = add_during_static_initialisation();
};
// Within one source file, objects with dynamic initialisation are set up in the order of their
// definitions. This one has to stay above the table, or the test would no longer add to it ahead
// of its turn.
early_registration early;

METHOD_TABLE early_table;

METHOD_FUNCTION add_during_static_initialisation() {
    return early_table.add(METHOD_ID("early", "early_args"), answer_one);
}

using MethodTable = TaviFixture;

// A null answer says that no function was replaced, so the table already behaved as an empty one.
// The function found now shows that the table's own initialisation did not wipe the entry.
TEST_F(MethodTable, StaticTableKeepsWhatWasAddedBeforeItsOwnInitialisation) {
    EXPECT_EQ(early.replaced, nullptr);
    EXPECT_EQ(early_table.find(early_id), &answer_one);
}

// Each half of an identity is shared by two entries, so matching on one half alone would pick a
// wrong function. The last two lookups combine halves that are both known but were not added
// together, and use a mere prefix of a name.
TEST_F(MethodTable, NameAndArgumentTypeTogetherChooseTheFunction) {
    METHOD_TABLE table;
    EXPECT_EQ(table.find(METHOD_ID("area", "area_args")), nullptr);
    EXPECT_EQ(table.add(METHOD_ID("area", "area_args"), answer_one), nullptr);
    EXPECT_EQ(table.add(METHOD_ID("area", "other_args"), answer_two), nullptr);
    EXPECT_EQ(table.add(METHOD_ID("volume", "area_args"), answer_three), nullptr);

    EXPECT_EQ(table.find(METHOD_ID("area", "area_args")), &answer_one);
    EXPECT_EQ(table.find(METHOD_ID("area", "other_args")), &answer_two);
    EXPECT_EQ(table.find(METHOD_ID("volume", "area_args")), &answer_three);
    EXPECT_EQ(table.find(METHOD_ID("volume", "other_args")), nullptr);
    EXPECT_EQ(table.find(METHOD_ID("are", "area_args")), nullptr);
}

// The answer of add() lets a caller put the earlier function back, as the last line does. The
// entry with the same name but another argument type must stay untouched.
TEST_F(MethodTable, AddingTheSameIdentityReplacesAndReturnsTheEarlierFunction) {
    METHOD_TABLE table;
    table.add(METHOD_ID("area", "area_args"), answer_one);
    table.add(METHOD_ID("area", "other_args"), answer_three);

    EXPECT_EQ(table.add(METHOD_ID("area", "area_args"), answer_two), &answer_one);
    EXPECT_EQ(table.find(METHOD_ID("area", "area_args")), &answer_two);
    EXPECT_EQ(table.find(METHOD_ID("area", "other_args")), &answer_three);
    EXPECT_EQ(table.add(METHOD_ID("area", "area_args"), answer_one), &answer_two);
}

// The arrays have addresses of their own, unlike equal string literals, which a compiler may store
// once. A comparison of pointers would therefore fail here.
TEST_F(MethodTable, IdentitiesAreComparedByTheirTextsNotTheirAddresses) {
    char name[] = "area";
    char arg_type[] = "area_args";
    METHOD_TABLE table;
    table.add(METHOD_ID(name, arg_type), answer_one);

    const char other_name[] = "area";
    const char other_arg_type[] = "area_args";
    EXPECT_EQ(table.find(METHOD_ID(other_name, other_arg_type)), &answer_one);
    EXPECT_EQ(table.add(METHOD_ID(other_name, other_arg_type), answer_two), &answer_one);
}

TEST_F(MethodTable, DestroyingATableIsRecorded) {
    tavi_test::record_calls(true);
    const void* address = nullptr;
    {
        METHOD_TABLE table;
        table.add(METHOD_ID("area", "area_args"), answer_one);
        table.add(METHOD_ID("volume", "area_args"), answer_two);
        // Taken while the table exists and afterwards just compared, not followed. One record is
        // expected for the table, however many functions it held.
        address = &table;
    }
    const auto ended = tavi_test::calls_named("~METHOD_TABLE");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].object, address);
}

}  // namespace
