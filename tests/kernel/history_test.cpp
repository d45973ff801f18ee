// The bulletin board and the history: roll-back of failed calls, nested boards, undo and redo of
// creation, change and deletion, logging, and pruning.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

#include "tavi_fixture.h"
#include "test_node.h"

namespace {

const err_mess_type argument_error = vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR);

// A set drops the order in which the entities are listed, so a test can compare it with a literal
// set of pointers. The comparison is by address alone and follows none of them.
std::set<ENTITY*> live() {
    const std::vector<ENTITY*> entities = tavi_test::live_entities();
    return {entities.begin(), entities.end()};
}

// ASSERT_TRUE needs a function returning void and, when it fails, leaves just this function: the
// test that called succeed() runs on after a failed call. The check covers the outcome of the
// bracket, so expectations inside the body report for themselves.
template <typename Body>
void succeed(Body&& body) {
    const outcome result = api_bracket(body);
    ASSERT_TRUE(result.ok()) << error_text(result);
}

// Returns how many states really moved, which can be fewer than asked for: undo(5) with one
// applied state left gives 1. The count starts at -1 so that a call that never writes it cannot
// pass for one that moved nothing.
int undo(int states) {
    int undone = -1;
    EXPECT_TRUE(api_undo(states, undone).ok());
    return undone;
}

int redo(int states) {
    int redone = -1;
    EXPECT_TRUE(api_redo(states, redone).ok());
    return redone;
}

class History : public TaviFixture {
  protected:
    // Three states: create a and b; change a and point it at b; delete b.
    void build_three_states() {
        // The nodes are made inside the call so that their creation is part of the first state. A
        // node made outside a call, as in several tests below, belongs to no state and stays live
        // when everything is undone.
        succeed([&](outcome&) {
            a = TestNode::make(1);
            b = TestNode::make(2);
        });
        succeed([&](outcome&) {
            a->set_value(10);
            a->set_reference(b);
        });
        succeed([&](outcome&) { ASSERT_TRUE(api_delete_entity(b).ok()); });
        ASSERT_EQ(tavi_test::history_states(), 3);
    }
    TestNode* a = nullptr;
    TestNode* b = nullptr;
};

// The failing call mixes a repeated change, a new reference, a loss and a creation, because
// roll-back has to reverse them together: kept returns to 1 and null, doomed is live again, and
// the new node is gone.
TEST_F(History, FailedCallLeavesTheModelAsItWas) {
    TestNode* kept = TestNode::make(1);
    TestNode* doomed = TestNode::make(2);
    const std::set<ENTITY*> before = live();
    const long long blocks = tavi_tracked_blocks();
    // Recording starts right before the call, so that the one api_bb_end expected below belongs to
    // it.
    tavi_test::record_calls(true);
    const outcome result = api_bracket([&](outcome&) {
        kept->set_value(5);
        kept->set_reference(doomed);
        kept->set_value(6);
        doomed->lose();
        TestNode::make(3)->set_value(4);
        // Raises the error out of the body. The bracket turns it into an outcome carrying both the
        // number and the text, where other tests here fail by assigning to the outcome instead.
        sys_error_text(argument_error, "stop here");
    });
    EXPECT_EQ(result.error_number(), argument_error);
    EXPECT_EQ(error_text(result), "stop here");
    EXPECT_EQ(kept->value(), 1);
    EXPECT_EQ(kept->reference(), nullptr);
    EXPECT_EQ(doomed->value(), 2);
    EXPECT_EQ(live(), before);
    // An unchanged block count shows more than the live set can: the copies made for roll-back and
    // the storage of the node made in the call were given back as well.
    EXPECT_EQ(tavi_tracked_blocks(), blocks);
    EXPECT_EQ(tavi_test::history_states(), 0);
    const auto ends = tavi_test::calls_named("api_bb_end");
    ASSERT_EQ(ends.size(), 1u);
    // The first recorded argument is the error number. A successful call records 0 there, and its
    // last argument is 1 where this one has 0, as the test with logging off shows.
    EXPECT_EQ(ends[0].args, (std::vector<long long>{argument_error, 1, 0}));
}

// Walks the three states back one at a time and forward again. The expectations use the same
// pointers throughout, so undoing a creation must take the node out of the model without freeing
// it, and redo must bring back the same address.
TEST_F(History, UndoAndRedoWalkCreationChangeAndDeletion) {
    build_three_states();
    EXPECT_EQ(undo(1), 1);
    EXPECT_EQ(live(), (std::set<ENTITY*>{a, b}));
    EXPECT_EQ(undo(1), 1);
    EXPECT_EQ(a->value(), 1);
    EXPECT_EQ(a->reference(), nullptr);
    // One applied state is left, the creation, so a request for 5 moves 1. The next request finds
    // nothing to undo and still succeeds, with 0.
    EXPECT_EQ(undo(5), 1);
    EXPECT_TRUE(live().empty());
    EXPECT_EQ(undo(1), 0);
    EXPECT_EQ(tavi_test::history_applied(), 0);

    EXPECT_EQ(redo(1), 1);
    EXPECT_EQ(live(), (std::set<ENTITY*>{a, b}));
    // Redoing the creation brings back the value a had at the end of that state, 1. The 10 belongs
    // to the second state and returns with the next redo.
    EXPECT_EQ(a->value(), 1);
    EXPECT_EQ(redo(1), 1);
    EXPECT_EQ(a->value(), 10);
    EXPECT_EQ(a->reference(), b);
    EXPECT_EQ(redo(9), 1);
    EXPECT_EQ(live(), (std::set<ENTITY*>{a}));
    EXPECT_EQ(redo(1), 0);
    EXPECT_EQ(tavi_test::history_applied(), 3);
}

// Two changes in one call form one state, so the value 2 never comes back: the undos go from 4 to
// 3 and then from 3 to 1, and redo(2) passes through 3 to 4.
TEST_F(History, RepeatedChangesInOneCallUndoToTheStateBeforeIt) {
    succeed([&](outcome&) { a = TestNode::make(1); });
    succeed([&](outcome&) {
        a->set_value(2);
        a->set_value(3);
    });
    succeed([&](outcome&) { a->set_value(4); });
    EXPECT_EQ(undo(1), 1);
    EXPECT_EQ(a->value(), 3);
    EXPECT_EQ(undo(1), 1);
    EXPECT_EQ(a->value(), 1);
    EXPECT_EQ(redo(2), 2);
    EXPECT_EQ(a->value(), 4);
}

TEST_F(History, NewCallAfterUndoDiscardsTheUndoneStates) {
    build_three_states();
    // Leaves the creation as the one applied state, with the change and the deletion undone. The
    // new call replaces those two by its own state, which makes two states, both applied, and
    // nothing to redo.
    EXPECT_EQ(undo(2), 2);
    succeed([&](outcome&) { a->set_value(7); });
    EXPECT_EQ(tavi_test::history_states(), 2);
    EXPECT_EQ(tavi_test::history_applied(), 2);
    EXPECT_EQ(redo(1), 0);
    EXPECT_EQ(a->value(), 7);
    // a, b and the new change's copy; the discarded change's copy is freed.
    EXPECT_EQ(tavi_tracked_blocks(), baseline_blocks_ + 3);
    EXPECT_EQ(undo(1), 1);
    EXPECT_EQ(a->value(), 1);
}

// An inner call that fails goes back to the values at its own start, which include the changes the
// outer call had made by then, and the outer call can carry on and succeed.
TEST_F(History, NestedBoardsRollBackOnlyTheFailedOne) {
    TestNode* node = TestNode::make(1);
    TestNode* inner_made = nullptr;
    TestNode* outer_made = nullptr;
    succeed([&](outcome&) {
        node->set_value(2);
        outer_made = TestNode::make(20);
        const outcome failed = api_bracket([&](outcome& r) {
            node->set_value(3);
            outer_made->set_value(21);
            inner_made = TestNode::make(30);
            // Fails the call without raising: the body runs to its end and the bracket finds the
            // error in the outcome.
            r = outcome(argument_error);
        });
        EXPECT_EQ(failed.error_number(), argument_error);
        // The value is 2 and not 1, and outer_made is still live with 20, because just the inner
        // changes were rolled back.
        EXPECT_EQ(node->value(), 2);
        EXPECT_EQ(outer_made->value(), 20);
        EXPECT_EQ(live(), (std::set<ENTITY*>{node, outer_made}));
        // A nested call that succeeds hands its change to the outer call. No state exists until
        // the outer one ends, and then there is one.
        succeed([&](outcome&) { node->set_value(4); });
        EXPECT_EQ(tavi_test::history_states(), 0) << "a nested call is no state of its own";
    });
    EXPECT_EQ(tavi_test::history_states(), 1);
    EXPECT_EQ(undo(1), 1);
    // The single undo skips the 2 and the 4 and returns to the value before the outer call. It
    // also takes out outer_made, while node stays since it was made before the call.
    EXPECT_EQ(node->value(), 1);
    EXPECT_EQ(live(), (std::set<ENTITY*>{node}));
}

// Success of an inner call is provisional. When the outer call fails, the inner change to 2 and
// the node made there are undone together with the outer change to 3.
TEST_F(History, FailedOuterBoardRollsBackItsSucceededInnerOne) {
    TestNode* node = TestNode::make(1);
    const std::set<ENTITY*> before = live();
    const outcome result = api_bracket([&](outcome& r) {
        succeed([&](outcome&) {
            node->set_value(2);
            TestNode::make(5);
        });
        node->set_value(3);
        r = outcome(argument_error);
    });
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(node->value(), 1);
    EXPECT_EQ(live(), before);
}

TEST_F(History, LoggingOffGivesNoUndoState) {
    TestNode* node = TestNode::make(1);
    set_logging(0);
    // Measured after node exists, so the change and the node lost inside the call have to leave no
    // block behind once the call ends.
    const long long blocks = tavi_tracked_blocks();
    tavi_test::record_calls(true);
    succeed([&](outcome&) {
        node->set_value(2);
        TestNode::make(3)->lose();
    });
    EXPECT_EQ(logging_opt_on(), 0);
    EXPECT_EQ(tavi_test::history_states(), 0);
    EXPECT_EQ(node->value(), 2);
    EXPECT_EQ(tavi_tracked_blocks(), blocks) << "the copy and the lost node are freed";
    const auto ends = tavi_test::calls_named("api_bb_end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].args, (std::vector<long long>{0, 1, 1}));
    // The change to 2 left no state, so there is nothing to undo and the value stays.
    EXPECT_EQ(undo(1), 0);
    EXPECT_EQ(node->value(), 2);
}

// Prepares a history with both applied and undone states. The new call discards the undone
// deletion of b, and undoing that call leaves its node out of the model but still allocated, held
// by the history alone.
TEST_F(History, PruningFreesCopiesAndEntitiesOutOfTheModel) {
    build_three_states();
    EXPECT_EQ(undo(1), 1);  // b comes back: its deletion is now an undone state
    succeed([&](outcome&) { TestNode::make(8); });
    EXPECT_EQ(undo(1), 1);  // the node made last is now out of the model
    ASSERT_TRUE(api_prune_history().ok());
    EXPECT_EQ(tavi_test::history_states(), 0);
    EXPECT_EQ(tavi_tracked_blocks(), baseline_blocks_ + 2) << "only the live nodes remain";
    EXPECT_EQ(live(), (std::set<ENTITY*>{a, b}));
    // Pruning drops the means to go back, not the changes: a keeps 10, and the undo that follows
    // moves nothing.
    EXPECT_EQ(a->value(), 10);
    EXPECT_EQ(undo(1), 0);
}

// A deleted entity stays allocated while its deletion can be undone. Once the history is pruned
// nothing can bring b back, so its block goes and a is the one left.
TEST_F(History, PruningAnAppliedDeletionFreesTheEntity) {
    build_three_states();
    ASSERT_TRUE(api_prune_history().ok());
    EXPECT_EQ(live(), (std::set<ENTITY*>{a}));
    EXPECT_EQ(tavi_tracked_blocks(), baseline_blocks_ + 1);
}

TEST_F(History, ClearModelEmptiesModelAndHistory) {
    build_three_states();
    // Leaves two applied states and one undone, so clearing has to release both kinds.
    EXPECT_EQ(undo(1), 1);
    tavi_test::clear_model();
    EXPECT_TRUE(live().empty());
    EXPECT_EQ(tavi_test::history_states(), 0);
    EXPECT_EQ(tavi_tracked_blocks(), baseline_blocks_);
}

}  // namespace

namespace {

// What a call that leaves by an exception of another type than the kernel's must not keep.
TEST_F(History, CallLeftByAnotherExceptionIsRolledBack) {
    TestNode* kept = TestNode::make(1);
    const std::set<ENTITY*> before = live();
    // The exception reaches the caller as it was thrown, not turned into an outcome, and by then
    // the model must already be rolled back.
    EXPECT_THROW(api_bracket([&](outcome&) {
                     kept->set_value(2);
                     TestNode::make(3);
                     throw std::runtime_error("the caller's own failure");
                 }),
                 std::runtime_error);
    EXPECT_EQ(kept->value(), 1);
    EXPECT_EQ(live(), before);
    EXPECT_EQ(tavi_test::history_states(), 0);
}

// Undo is tried first, with all three states applied. A failed move has to leave the applied count
// where it was and report 0 moved, replacing the -1 set here.
TEST_F(History, UndoAndRedoLeftByAnotherExceptionMoveBack) {
    build_three_states();
    for (auto move : {api_undo, api_redo}) {
        const int applied = tavi_test::history_applied();
        int moved = -1;
        tavi_test::fail_call("update_from_bb", -1, tavi_test::RAISE_OTHER_EXCEPTION);
        EXPECT_THROW(move(1, moved), std::runtime_error);
        EXPECT_EQ(tavi_test::history_applied(), applied);
        EXPECT_EQ(moved, 0);
        // Shows that the history still works after the failure, and leaves an undone state so that
        // the redo of the second pass has something to move.
        undo(1);
    }
}

// A call without logging adds no state but still has to drop the undone ones. Kept, they would let
// redo put 10 over the 5, a change recorded against a value that is no longer there. Of three
// states just the applied creation remains.
TEST_F(History, CallWithLoggingOffDiscardsTheUndoneStates) {
    build_three_states();
    ASSERT_EQ(undo(2), 2);
    set_logging(0);
    succeed([&](outcome&) { a->set_value(5); });
    set_logging(1);
    EXPECT_EQ(tavi_test::history_states(), 1) << "the undone states cannot be redone any more";
    EXPECT_EQ(redo(1), 0);
    EXPECT_EQ(a->value(), 5);
}

}  // namespace

namespace {

// A node that keeps the address of the last roll-back copy the kernel made of it.
class CopyWatchingNode : public TestNode {
  public:
    static CopyWatchingNode* make() {
        return new (TAVI_MEM_PERMANENT, "test_node", __LINE__, &test_node_file_slot)
            CopyWatchingNode();
    }
    // One variable serves all nodes of this type. The copy it points to may be freed at any time
    // by the kernel, so it is good for comparing and asking about, not for following.
    static inline const ENTITY* last_copy = nullptr;

  protected:
    CopyWatchingNode() : TestNode(0, nullptr) {}
    CopyWatchingNode(const CopyWatchingNode& other) = default;
    ~CopyWatchingNode() override = default;

  private:
    // The kernel makes its roll-back copies through this override, which is how the test gets an
    // address it would otherwise not see.
    ENTITY* make_copy() const override {
        CopyWatchingNode* copy = new (TAVI_MEM_PERMANENT, "test_node", __LINE__,
                                      &test_node_file_slot) CopyWatchingNode(*this);
        last_copy = copy;
        return copy;
    }
};

// Runs one history through its moves in order; each row starts from where the row before left it,
// so rows cannot be reordered or dropped alone.
TEST_F(History, LiveEntityQueryFollowsEveryMoveOfTheHistory) {
    build_three_states();
    struct step {
        const char* what;
        // A plain function pointer, so the lambdas can capture nothing and work through the free
        // functions undo() and redo(). An ASSERT in one ends that lambda, not the test.
        void (*move)();
        bool a_live;
        bool b_live;
    };
    const step steps[] = {
        {"after the deletion of b", [] {}, true, false},
        {"deletion undone", [] { ASSERT_EQ(undo(1), 1); }, true, true},
        {"creation undone", [] { ASSERT_EQ(undo(2), 2); }, false, false},
        {"creation redone", [] { ASSERT_EQ(redo(2), 2); }, true, true},
        {"deletion redone", [] { ASSERT_EQ(redo(1), 1); }, true, false},
        // b is freed: its address dangles from here on and must not be followed.
        {"history pruned", [] { ASSERT_TRUE(api_prune_history().ok()); }, true, false},
    };
    for (const step& s : steps) {
        s.move();
        EXPECT_EQ(is_live_entity(a), s.a_live) << s.what;
        EXPECT_EQ(is_live_entity(b), s.b_live) << s.what;
        // Checks the query against the list of live entities, so the two views of the model cannot
        // drift apart unnoticed.
        EXPECT_EQ(is_live_entity(a), live().count(a) == 1) << s.what;
    }
}

TEST_F(History, LiveEntityQueryAnswersFalseForWhatTheModelDoesNotHold) {
    CopyWatchingNode* watched = CopyWatchingNode::make();
    // The change has to happen inside a call for the kernel to make a copy of the node; the
    // assertion after it makes sure there is an address to ask about.
    succeed([&](outcome&) { watched->set_value(3); });
    ASSERT_NE(CopyWatchingNode::last_copy, nullptr);

    TestNode* lost_at_once = TestNode::make(1);
    lost_at_once->lose();
    TestNode* made_by_failed_call = nullptr;
    const outcome failed = api_bracket([&](outcome& result) {
        made_by_failed_call = TestNode::make(2);
        result = outcome(argument_error);
    });
    ASSERT_FALSE(failed.ok());
    // An int on the stack. Reading it as an entity would be undefined, so the query must answer
    // from the address alone.
    const int not_an_entity = 0;

    // Without one true answer, a query that always said false would pass the whole table below.
    EXPECT_TRUE(is_live_entity(watched));
    const struct {
        const char* what;
        const ENTITY* entity;
    } absent[] = {
        {"null", nullptr},
        {"a roll-back copy", CopyWatchingNode::last_copy},
        {"an entity lost outside any board (freed)", lost_at_once},
        {"an entity made by a failed call (freed)", made_by_failed_call},
        {"an address that never held an entity", reinterpret_cast<const ENTITY*>(&not_an_entity)},
    };
    for (const auto& entry : absent) {
        EXPECT_FALSE(is_live_entity(entry.entity)) << entry.what;
    }
}

}  // namespace
