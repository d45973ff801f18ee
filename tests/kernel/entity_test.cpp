// The entity base class: identity, membership of the model, lose, backup and roll-back copies,
// named methods, debug output and numbering, and the reference stand-ins of copies and restores.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "captured_output.h"
#include "tavi_fixture.h"
#include "test_node.h"

namespace {

// Follows entities from construction to deletion, mostly with TestNode, whose value and roll count
// show what was kept or undone. Outside a board, lose() and backup() leave no history; inside
// api_bracket, a success commits a state that api_undo and api_redo can walk through, and a
// failure brings the old values back. calls_on, is_live and the tracked block count turn these
// effects into comparable numbers. Calls are counted only from record_calls(true) on, so recording
// starts before the step being tested.
int entity_test_slot = 0;

// Compares addresses only and never reads through the pointer, so it can be asked about an entity
// that is already deleted.
bool is_live(const ENTITY* entity) {
    const std::vector<ENTITY*> live = tavi_test::live_entities();
    return std::find(live.begin(), live.end(), entity) != live.end();
}

// Matches on the object as well as the name, so calls made on other entities do not change the
// number.
long long calls_on(const std::string& name, const void* object) {
    const std::vector<tavi_test::kernel_call> named = tavi_test::calls_named(name);
    return std::count_if(named.begin(), named.end(), [object](const tavi_test::kernel_call& call) {
        return call.object == object;
    });
}

// An entity whose constructor fails after the entity part is built.
class RefusingEntity : public ENTITY {
  public:
    // sys_error_text raises at a point where the ENTITY constructor has already finished, so the
    // language runs the ENTITY destructor while the exception passes. Whatever that constructor
    // entered in the kernel's records has to be taken out again there.
    RefusingEntity() {
        sys_error_text(vortavids_kernel_errmod.message_code(TAVI_INJECTED_FAULT),
                       "RefusingEntity: refused to be built");
    }

  protected:
    ~RefusingEntity() override = default;
};

void make_refusing_entity() {
    new (TAVI_MEM_PERMANENT, "entity_test", __LINE__, &entity_test_slot) RefusingEntity();
}

struct CountArgs : METHOD_ARGS {
    // This text has to equal the second part of the METHOD_ID for a method to be run with this
    // record.
    const char* id() const override { return "count_args"; }
    // A method gets its arguments by const reference; a pointer still lets it count its runs
    // outside the record.
    int* counter = nullptr;
};

struct OtherArgs : METHOD_ARGS {
    const char* id() const override { return "other_args"; }
};

int count_call(void* object, const METHOD_ARGS& args) {
    // The downcast is unchecked. It holds because call_method runs a method only for a record
    // whose id matches the one it was added under, so count_call must be added under "count_args"
    // alone.
    ++*static_cast<const CountArgs&>(args).counter;
    return static_cast<TestNode*>(static_cast<ENTITY*>(object))->value();
}

int answer_seven(void*, const METHOD_ARGS&) {
    return 7;
}

using Entity = TaviFixture;

TEST_F(Entity, PlainEntityAnswersAtLevelZeroOnly) {
    ENTITY* plain = new (TAVI_MEM_PERMANENT, "entity_test", __LINE__, &entity_test_slot) ENTITY();
    // Level 0 asks for the entity's own type. A plain ENTITY has no further level, so each other
    // level in the table, the negative one included, gives -1.
    const struct {
        int level;
        int expected;
    } cases[] = {{0, ENTITY_TYPE}, {1, -1}, {2, -1}, {-1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(plain->identity(c.level), c.expected) << "level " << c.level;
    }
    EXPECT_STREQ(plain->type_name(), "entity");
    EXPECT_EQ(plain->size(), sizeof(ENTITY));
    EXPECT_NE(ENTITY_TYPE, TEST_NODE_TYPE);
    EXPECT_TRUE(is_live(plain));
}

TEST_F(Entity, LoseOutsideABoardDeletesAtOnce) {
    // Measured before the node exists, so an equal count at the end means that its whole memory
    // was given back.
    const long long blocks = tavi_tracked_blocks();
    tavi_test::record_calls(true);
    TestNode* node = TestNode::make(5);
    EXPECT_TRUE(is_live(node));
    node->lose();
    EXPECT_EQ(calls_on("lose", node), 1);
    EXPECT_FALSE(is_live(node));
    EXPECT_EQ(tavi_tracked_blocks(), blocks);
}

TEST_F(Entity, BackupOutsideABoardOnlyRecordsTheCall) {
    TestNode* node = TestNode::make(1);
    const long long blocks = tavi_tracked_blocks();
    tavi_test::record_calls(true);
    EXPECT_EQ(node->backup(), node);
    node->set_value(2);
    // One call is the explicit one, the other comes from set_value, which asks for a backup before
    // it changes the value.
    EXPECT_EQ(calls_on("backup", node), 2);
    EXPECT_EQ(calls_on("make_copy", node), 0);
    EXPECT_EQ(tavi_tracked_blocks(), blocks);
    EXPECT_EQ(tavi_test::history_states(), 0);
    EXPECT_EQ(node->value(), 2);
}

// A type with state of its own that forgot to override make_copy.
class UncopiedEntity : public ENTITY {
  public:
    unsigned int size() const override { return sizeof(UncopiedEntity); }
    // Makes the object larger than an ENTITY, so that the copy from the inherited make_copy cannot
    // hold all of it.
    double state[8] = {};
};

TEST_F(Entity, BackupRefusesARollBackCopyOfAnotherType) {
    auto* entity =
        new (TAVI_MEM_PERMANENT, "entity_test", __LINE__, &entity_test_slot) UncopiedEntity();
    const long long blocks = tavi_tracked_blocks();
    // Rolling back from such a copy would lose state, so backup raises and the bracket turns the
    // error into its result.
    const outcome result = api_bracket([&](outcome&) { entity->backup(); });
    EXPECT_EQ(result.error_number(), vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR));
    EXPECT_NE(error_text(result).find("make_copy"), std::string::npos) << error_text(result);
    EXPECT_EQ(tavi_tracked_blocks(), blocks) << "the wrong copy is given back";
    EXPECT_EQ(tavi_test::history_states(), 0);
}

TEST_F(Entity, BackupCopiesOncePerBoardAndNeverWhatTheBoardMade) {
    TestNode* old_node = TestNode::make(1);
    TestNode* new_node = nullptr;
    tavi_test::record_calls(true);
    outcome result = api_bracket([&](outcome&) {
        old_node->set_value(2);
        // The second change asks for a backup again but finds the copy this board already has: two
        // backup calls, one make_copy.
        old_node->set_value(3);
        new_node = TestNode::make(10);
        // The board made this node itself, so a roll-back removes it and needs no earlier value;
        // backup is called without a copy.
        new_node->set_value(11);
    });
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(calls_on("backup", old_node), 2);
    EXPECT_EQ(calls_on("make_copy", old_node), 1);
    EXPECT_EQ(calls_on("backup", new_node), 1);
    EXPECT_EQ(calls_on("make_copy", new_node), 0);

    // A new outermost bracket opens a new board, which needs its own copy of the value 3: the
    // total goes from 1 to 2.
    result = api_bracket([&](outcome&) { old_node->set_value(4); });
    EXPECT_EQ(calls_on("make_copy", old_node), 2);
}

TEST_F(Entity, FailingBackupOrCopyStopsTheChangeAndRollsBack) {
    for (const char* failing : {"backup", "make_copy"}) {
        TestNode* node = TestNode::make(1);
        // Counted with the node already built, so the comparison at the end covers only what the
        // failed bracket allocated.
        const long long blocks = tavi_tracked_blocks();
        tavi_test::fail_call(failing);
        outcome result = api_bracket([&](outcome&) {
            node->set_value(2);
            node->set_value(3);
        });
        EXPECT_EQ(result.error_number(), vortavids_kernel_errmod.message_code(TAVI_INJECTED_FAULT))
            << failing;
        EXPECT_EQ(node->value(), 1) << failing;
        EXPECT_EQ(tavi_test::history_states(), 0) << failing;
        EXPECT_EQ(tavi_tracked_blocks(), blocks) << failing;
    }
}

TEST_F(Entity, RollBackNotifiesTheEntity) {
    TestNode* node = TestNode::make(1);
    outcome result = api_bracket([&](outcome& r) {
        node->set_value(2);
        // A body can also fail without raising, by assigning to its outcome; the bracket rolls
        // back just the same.
        r = outcome(vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR));
    });
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(node->value(), 1);
    EXPECT_EQ(node->rolls(), 1);
}

TEST_F(Entity, EntityThatFailsToBuildLeavesNoRecordBehind) {
    const std::vector<ENTITY*> before = tavi_test::live_entities();
    outcome failed = api_bracket([](outcome&) { make_refusing_entity(); });
    EXPECT_EQ(failed.error_number(), vortavids_kernel_errmod.message_code(TAVI_INJECTED_FAULT));

    // A body that survives the failure commits a state that must not name the dead entity.
    TestNode* node = nullptr;
    outcome kept = api_bracket([&](outcome&) {
        node = TestNode::make(1);
        // Caught inside the body, so the bracket ends in success and its state holds the creation
        // of node alone.
        EXPECT_THROW(make_refusing_entity(), tavi_exception);
    });
    ASSERT_TRUE(kept.ok());
    int undone = 0;
    ASSERT_TRUE(api_undo(1, undone).ok());
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(tavi_test::live_entities(), before);
    int redone = 0;
    // Redo brings back exactly one entity. A leftover record of the refused one would show here as
    // a second entity, or already in the undo as a difference from before.
    ASSERT_TRUE(api_redo(1, redone).ok());
    EXPECT_TRUE(is_live(node));
    EXPECT_EQ(tavi_test::live_entities().size(), before.size() + 1);
}

TEST_F(Entity, DeletingAnEntityTheHistoryNamesFreesItsCopies) {
    const long long blocks = tavi_tracked_blocks();
    TestNode* node = nullptr;
    ASSERT_TRUE(api_bracket([&](outcome&) { node = TestNode::make(1); }).ok());
    // This state keeps a copy of the node with the value 1, which is the memory that has to go
    // when the node does.
    ASSERT_TRUE(api_bracket([&](outcome&) { node->set_value(2); }).ok());
    ASSERT_EQ(tavi_test::history_states(), 2);
    node->lose();  // outside any board: gone at once
    EXPECT_EQ(tavi_tracked_blocks(), blocks);
    int undone = 0;
    // Both states named the deleted node. Undo still steps over them and must neither touch it nor
    // bring it back.
    ASSERT_TRUE(api_undo(2, undone).ok());
    EXPECT_TRUE(tavi_test::live_entities().empty());
}

TEST_F(Entity, NamedMethodsMatchNameAndArgumentType) {
    TestNode* node = TestNode::make(42);
    int counter = 0;
    CountArgs args;
    args.counter = &counter;
    const METHOD_ID id("entity_test_count", "count_args");
    // With no method added yet, the call answers 0 and is not an error.
    EXPECT_EQ(node->call_method(id, args), 0);

    // add_method returns the method it replaces: null for the first, answer_seven when count_call
    // takes its place below.
    EXPECT_EQ(ENTITY::add_method(id, answer_seven), nullptr);
    EXPECT_EQ(node->call_method(id, args), 7);
    EXPECT_EQ(ENTITY::add_method(id, count_call), answer_seven);
    // 42 is the node's own value, which shows that the method got the right object; the counter
    // shows that it ran once.
    EXPECT_EQ(node->call_method(id, args), 42);
    EXPECT_EQ(counter, 1);

    // Another argument record, or another argument type in the identifier, runs nothing.
    EXPECT_EQ(node->call_method(id, OtherArgs()), 0);
    EXPECT_EQ(node->call_method(METHOD_ID("entity_test_count", "other_args"), OtherArgs()), 0);
    EXPECT_EQ(node->call_method(METHOD_ID("entity_test_other", "count_args"), args), 0);
    EXPECT_EQ(counter, 1);
}

TEST_F(Entity, DebugNumbersEntitiesInTheEntityList) {
    TestNode* first = TestNode::make();
    TestNode* second = TestNode::make();
    EXPECT_EQ(first->lookup(0), -1);
    // A lookup with flag 0 does not even create the list, so nothing is stored under the key yet.
    EXPECT_EQ(dmap.address()->get(&ENTITY_TYPE), nullptr);
    // Numbers follow the order of listing, not of creation: second gets 0 and first, listed later,
    // gets 1.
    EXPECT_EQ(second->lookup(1), 0);
    EXPECT_EQ(first->lookup(0), -1);
    EXPECT_EQ(first->lookup(1), 1);
    EXPECT_EQ(second->lookup(0), 0);
    auto* list = static_cast<DEBUG_LIST*>(dmap.address()->get(&ENTITY_TYPE));
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->name(), "entity");
}

TEST_F(Entity, DebugOutputNamesTypeNumberAndUseCount) {
    TestNode* node = TestNode::make();
    node->set_use_count(3);
    node->debug_ent(nullptr);
    EXPECT_EQ(node->lookup(0), -1) << "a null stream must not number the entity";

    captured_output expected;
    // Built with the same debug_title, so this test does not depend on the column width.
    debug_title("test_node", expected.stream());
    // The number is 0 because debug_ent itself lists the node, as the first in the list.
    tavi_fprintf(expected.stream(), "0\n");
    debug_title("use count", expected.stream());
    tavi_fprintf(expected.stream(), "3\n");
    captured_output printed;
    node->debug_ent(printed.stream());
    EXPECT_EQ(printed.text(), expected.text());
}

TEST_F(Entity, ReferenceStandInsMapListPositionsToEntities) {
    TestNode* a = TestNode::make();
    TestNode* b = TestNode::make();
    TestNode* stranger = TestNode::make();
    ENTITY_LIST list;
    list.add(a);
    list.add(b);
    EXPECT_EQ(index_ptr(nullptr, list), nullptr);
    EXPECT_EQ(index_ptr(stranger, list), nullptr);
    // Holds other entities than the list on purpose, so that a result can only come from the
    // position: a is at 0 and leads to stranger, b is at 1 and leads to a.
    ENTITY* copies[] = {stranger, a};
    EXPECT_EQ(fix_ptr(copies, index_ptr(a, list)), stranger);
    EXPECT_EQ(fix_ptr(copies, index_ptr(b, list)), a);
    EXPECT_EQ(fix_ptr(copies, nullptr), nullptr);

    pointer_map map;
    EXPECT_EQ(map.find(a), nullptr);
    map.add(a, b);
    EXPECT_EQ(map.find(a), b);
}

}  // namespace
