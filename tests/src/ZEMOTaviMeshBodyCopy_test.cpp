// Copies of mesh bodies: roll-back copies, copies on request, the copy constructor and assignment,
// and what undo, redo and deletion do to the shared sets.
#include <string>
#include <vector>

#include "ZEMOTaviMeshBody.h"
#include "mesh_data_support.h"
#include "tavi_fixture.h"

using mesh_test::held_set;
using mesh_test::holds;
using mesh_test::make_body;
using mesh_test::make_set;
using mesh_test::ref_counts;
using mesh_test::sets_of;
using mesh_test::triangle_data;

namespace {

using set_list = std::vector<VOR_MESH*>;

// Reads the kernel's call log, so a test turns recording on with record_calls(true) before the
// copying it wants to measure. Calls logged for other entities, such as the source of a copy, are
// left out.
std::size_t backups_of(const ENTITY* entity) {
    std::size_t count = 0;
    for (const tavi_test::kernel_call& call : tavi_test::calls_named("backup")) {
        count += call.object == entity ? 1 : 0;
    }
    return count;
}

// Opens the copying steps that only the kernel and derived types reach.
class open_mesh_body : public MESHBODY {
  public:
    using MESHBODY::copy_common;
    using MESHBODY::fixup_copy;
};

open_mesh_body* make_open_body() {
    return new (TAVI_MEM_PERMANENT, "mesh_tests", __LINE__, &mesh_test::file_slot) open_mesh_body();
}

// The checks are EXPECT because GoogleTest's ASSERT macros need a function that returns void. A
// failed copy is therefore reported here, but the caller still gets whatever pointer came back,
// possibly null.
MESHBODY* copy_of(MESHBODY* source) {
    ENTITY* copy = nullptr;
    const outcome result = api_copy_entity(source, copy);
    EXPECT_TRUE(result.ok()) << find_err_mess(result.error_number());
    EXPECT_EQ(is_MESHBODY(copy), 1);
    return static_cast<MESHBODY*>(copy);
}

// A change made inside the kernel's bracket, so that it becomes a state of the history.
template <typename Change>
void in_bracket(Change change) {
    // The bracket turns a failure inside the change into an outcome, which is asserted here. A
    // fatal failure leaves this helper, not the test that called it.
    const outcome result = api_bracket([&](outcome&) { change(); });
    ASSERT_TRUE(result.ok()) << find_err_mess(result.error_number());
}

// Compares the number of states really rolled with the number asked for, so a history shorter than
// the test expects fails here and not in a later list check.
void undo(int states) {
    int done = 0;
    ASSERT_TRUE(api_undo(states, done).ok());
    ASSERT_EQ(done, states);
}

void redo(int states) {
    int done = 0;
    ASSERT_TRUE(api_redo(states, done).ok());
    ASSERT_EQ(done, states);
}

class MeshBodyCopy : public TaviFixture {};

TEST_F(MeshBodyCopy, RollBackCopyListsTheSameSetsInOrderWithReferencesOfItsOwn) {
    VOR_MESH* a = make_set(3, 1, 1.0);
    VOR_MESH* b = make_set(3, 1, 2.0);
    VOR_MESH* c = make_set(3, 1, 3.0);
    MESHBODY* body = mesh_test::make_body({a, b});
    tavi_test::record_calls(true);
    // The roll-back copy is made before c is appended, so it lists a and b. Those two then have
    // one reference from the body and one from the copy, while c has the body's alone.
    in_bracket([&] { body->add_mesh(c); });
    EXPECT_EQ(tavi_test::calls_named("make_copy").size(), 1u);
    EXPECT_EQ(ref_counts({a, b, c}), (std::vector<int>{2, 2, 1})) << "the copy holds a and b";

    undo(1);
    EXPECT_EQ(sets_of(body), (set_list{a, b})) << "the copy's list, in order";
    // The counts stay at 2, 2, 1 because undo swaps the two states: the body now lists a and b,
    // and the history holds the list with c.
    EXPECT_EQ(ref_counts({a, b, c}), (std::vector<int>{2, 2, 1}));
    redo(1);
    EXPECT_EQ(sets_of(body), (set_list{a, b, c}));

    ASSERT_TRUE(api_prune_history().ok());
    EXPECT_EQ(ref_counts({a, b, c}), (std::vector<int>{1, 1, 1})) << "the copy gave its own back";
}

TEST_F(MeshBodyCopy, CopyOnRequestSharesTheSetsInOrder) {
    VOR_MESH* a = make_set(3, 1, 1.0);
    VOR_MESH* b = make_set(4, 0, 2.0);
    VOR_MESH* c = make_set(3, 1, 3.0);
    MESHBODY* source = mesh_test::make_body({a, b, c});
    tavi_test::record_calls(true);
    MESHBODY* copy = copy_of(source);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source);
    EXPECT_EQ(sets_of(copy), (set_list{a, b, c}));
    EXPECT_EQ(sets_of(source), (set_list{a, b, c}));
    EXPECT_EQ(ref_counts({a, b, c}), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(backups_of(copy), 3u) << "one backup before each added set";
}

TEST_F(MeshBodyCopy, DeletingSourceAndCopyInEitherOrderFreesEverySetOnce) {
    for (bool source_first : {true, false}) {
        SCOPED_TRACE(source_first ? "source first" : "copy first");
        // The baseline is taken before the sets exist, so equality at the end of the round shows
        // that sets, bodies and history are all gone.
        const long long blocks = tavi_tracked_blocks();
        VOR_MESH* a = make_set(3, 1, 1.0);
        VOR_MESH* b = make_set(3, 1, 2.0);
        MESHBODY* source = mesh_test::make_body({a, b});
        MESHBODY* copy = copy_of(source);
        MESHBODY* first = source_first ? source : copy;
        MESHBODY* second = source_first ? copy : source;

        ASSERT_TRUE(api_delete_entity(first).ok());
        // The history can still hold the deleted body's state, so the counts are read after
        // pruning, when the surviving body should be the sole owner.
        ASSERT_TRUE(api_prune_history().ok());
        EXPECT_EQ(sets_of(second), (set_list{a, b}));
        EXPECT_EQ(ref_counts({a, b}), (std::vector<int>{1, 1}));

        ASSERT_TRUE(api_delete_entity(second).ok());
        ASSERT_TRUE(api_prune_history().ok());
        EXPECT_EQ(tavi_tracked_blocks(), blocks);
    }
}

TEST_F(MeshBodyCopy, UndoAndRedoOverSeveralStatesKeepReferencesConsistent) {
    VOR_MESH* a = make_set(3, 1, 1.0);
    VOR_MESH* b = make_set(3, 1, 2.0);
    VOR_MESH* c = make_set(3, 1, 3.0);
    MESHBODY* body = make_body();
    in_bracket([&] { body->add_mesh(a); });
    in_bracket([&] { body->add_mesh(b); });
    // remove_mesh takes a off the list but leaves the list's reference to the caller, and
    // a->remove() gives it back. The set lives on because the roll-back copies {a} and {a, b}
    // still refer to it.
    in_bracket([&] {
        body->remove_mesh(a);
        a->remove();
    });
    in_bracket([&] { body->add_mesh(c); });
    ASSERT_EQ(sets_of(body), (set_list{b, c}));
    // At this point a is held by two roll-back copies, and b by two copies and the body. The full
    // round trip of four undos and four redos must return to these counts.
    const std::vector<int> last_counts = ref_counts({a, b, c});
    const long long last_blocks = tavi_tracked_blocks();

    // The lists expected after each single undo, newest state first. Undoing the removal must put
    // a back in front of b, not at the end.
    const set_list earlier[] = {{b}, {a, b}, {a}, {}};
    for (const set_list& expected : earlier) {
        undo(1);
        EXPECT_EQ(sets_of(body), expected);
        EXPECT_EQ(tavi_tracked_blocks(), last_blocks) << "roll-back exchanges, it frees nothing";
    }
    redo(2);
    EXPECT_EQ(sets_of(body), (set_list{a, b}));
    redo(2);
    EXPECT_EQ(sets_of(body), (set_list{b, c}));
    EXPECT_EQ(ref_counts({a, b, c}), last_counts);
    EXPECT_EQ(tavi_tracked_blocks(), last_blocks);

    ASSERT_TRUE(api_prune_history().ok());
    // Reading the count of a here would touch a freed set, so b and c alone are checked.
    EXPECT_EQ(ref_counts({b, c}), (std::vector<int>{1, 1})) << "a went with the history";
}

TEST_F(MeshBodyCopy, RefillAfterABackupShowsInBothAndSurvivesRollBack) {
    VOR_MESH* a = make_set(3, 1, 1.0);
    MESHBODY* body = mesh_test::make_body({a});
    in_bracket([&] { body->add_mesh(make_set(3, 1, 2.0)); });
    // Five vertices and two triangles differ from the three and one that a starts with, so old
    // contents cannot pass for the refill.
    const triangle_data refill(5, 2, 9.0);
    // The refill happens outside a bracket and makes no state of its own; the undo below takes
    // back the add_mesh call.
    a->setTriangles(refill.vertex_count, const_cast<double*>(refill.coordinates.data()),
                    refill.triangle_count, const_cast<int*>(refill.indices.data()));
    undo(1);
    ASSERT_EQ(sets_of(body), (set_list{a})) << "the roll-back copy's list";
    EXPECT_TRUE(holds(a, refill)) << "the copy shares the set, so the refill stays";
}

TEST_F(MeshBodyCopy, CopyCommonAppendsAfterWhatTheBodyLists) {
    VOR_MESH* a = make_set(3, 1, 1.0);
    VOR_MESH* b = make_set(3, 1, 2.0);
    VOR_MESH* d = make_set(3, 1, 4.0);
    MESHBODY* from = mesh_test::make_body({a, b});
    open_mesh_body* body = make_open_body();
    body->add_mesh(d);
    ENTITY_LIST list;
    body->copy_common(list, from, nullptr, 0, SCAN_COPY);
    EXPECT_EQ(sets_of(body), (set_list{d, a, b}));
    EXPECT_EQ(ref_counts({a, b, d}), (std::vector<int>{2, 2, 1}));
}

TEST_F(MeshBodyCopy, CopyCommonOntoItselfAppendsEachSetOnce) {
    VOR_MESH* a = make_set(3, 1, 1.0);
    VOR_MESH* b = make_set(3, 1, 2.0);
    open_mesh_body* body = make_open_body();
    body->add_mesh(a);
    body->add_mesh(b);
    ENTITY_LIST list;
    // Source and target are the same list, which grows while it is copied. The step must stop at
    // the two sets listed at the start; following the growing end would never finish.
    body->copy_common(list, body, nullptr, 0, SCAN_COPY);
    EXPECT_EQ(sets_of(body), (set_list{a, b, a, b}));
    // Two entries in one body count as two references, one per entry.
    EXPECT_EQ(ref_counts({a, b}), (std::vector<int>{2, 2}));
}

TEST_F(MeshBodyCopy, ScanFixAndNullFixupLeaveListsAndReferencesAlone) {
    VOR_MESH* a = make_set(3, 1, 1.0);
    open_mesh_body* body = make_open_body();
    body->add_mesh(a);
    ENTITY_LIST list;
    list.add(body);
    body->copy_scan(list, SCAN_COPY, 0);
    EXPECT_EQ(list.count(), 1) << "a mesh body takes no other entity along";
    ENTITY* array[] = {body};
    body->fix_pointers(array, SCAN_COPY);
    body->fixup_copy(nullptr);
    EXPECT_EQ(sets_of(body), (set_list{a}));
    EXPECT_EQ(a->ref_count(), 1);
}

TEST_F(MeshBodyCopy, CopyConstructorAndAssignmentTakeReferencesOfTheirOwn) {
    VOR_MESH* a = make_set(3, 1, 1.0);
    VOR_MESH* b = make_set(3, 1, 2.0);
    VOR_MESH* d = make_set(3, 1, 4.0);
    // The extra reference belongs to outside_d and the first one goes to target's list. It keeps d
    // alive after the assignment drops it, so its count can still be read.
    d->add();
    held_set outside_d(d);
    MESHBODY* source = mesh_test::make_body({a, b});
    MESHBODY* constructed =
        new (TAVI_MEM_PERMANENT, "mesh_tests", __LINE__, &mesh_test::file_slot) MESHBODY(*source);
    EXPECT_EQ(sets_of(constructed), (set_list{a, b}));
    EXPECT_EQ(ref_counts({a, b}), (std::vector<int>{2, 2}));

    MESHBODY* target = mesh_test::make_body({d});
    *target = *source;
    EXPECT_EQ(sets_of(target), (set_list{a, b}));
    // a and b are now held by source, constructed and target, which makes three.
    EXPECT_EQ(ref_counts({a, b, d}), (std::vector<int>{3, 3, 1})) << "d's listed reference is gone";
    *target = *target;
    // Self-assignment must not empty the list before reading it, and must leave the counts at
    // three.
    EXPECT_EQ(sets_of(target), (set_list{a, b}));
    EXPECT_EQ(ref_counts({a, b}), (std::vector<int>{3, 3}));

    source->lose();
    constructed->lose();
    EXPECT_EQ(ref_counts({a, b}), (std::vector<int>{1, 1})) << "each body released its own";
}

// --- Failures while a copy is built -----------------------------------------------------------

TEST_F(MeshBodyCopy, FailedRollBackCopyLeaksNothing) {
    VOR_MESH* a = make_set(3, 1, 1.0);
    VOR_MESH* b = make_set(3, 1, 2.0);
    MESHBODY* body = mesh_test::make_body({a, b});
    held_set c(make_set(3, 1, 3.0));
    // One reference stays with the holder and the other is meant for add_mesh. When the bracket
    // fails, the body has not taken it, so c remains at 2 and the next round can offer it again.
    c->add();
    const long long blocks = tavi_tracked_blocks();
    int faults = 0;
    // Round k makes the k-th allocation fail, and the loop ends at the first round that succeeds.
    // If the work needed four allocations, rounds 1 to 4 would fail and round 5 would end it.
    for (long long k = 1;; ++k) {
        SCOPED_TRACE(k);
        tavi_test::fail_allocation(k);
        const outcome result = api_bracket([&](outcome&) { body->add_mesh(c.get()); });
        // Cleared before the checks, so that a fault still waiting cannot strike in them.
        tavi_test::clear_faults();
        if (result.ok()) {
            break;
        }
        ++faults;
        EXPECT_EQ(sets_of(body), (set_list{a, b}));
        EXPECT_EQ(ref_counts({a, b, c.get()}), (std::vector<int>{1, 1, 2}));
        // ASSERT ends the test at the first leak, since later rounds would compare with the same
        // baseline and fail too.
        ASSERT_EQ(tavi_tracked_blocks(), blocks);
    }
    EXPECT_GE(faults, 2) << "the new body and its list can both fail";
}

TEST_F(MeshBodyCopy, FailedCopyOnRequestLeaksNothing) {
    VOR_MESH* a = make_set(3, 1, 1.0);
    VOR_MESH* b = make_set(3, 1, 2.0);
    VOR_MESH* c = make_set(3, 1, 3.0);
    MESHBODY* source = mesh_test::make_body({a, b, c});
    const std::size_t live = tavi_test::live_entities().size();
    const long long blocks = tavi_tracked_blocks();
    // What must hold after any failed copy: the source keeps its list, references taken for the
    // copy are given back, and no half-built entity or block remains.
    auto expect_unchanged = [&] {
        EXPECT_EQ(sets_of(source), (set_list{a, b, c}));
        EXPECT_EQ(ref_counts({a, b, c}), (std::vector<int>{1, 1, 1}));
        EXPECT_EQ(tavi_test::live_entities().size(), live);
        EXPECT_EQ(tavi_tracked_blocks(), blocks);
    };
    {
        SCOPED_TRACE("a failed backup");
        tavi_test::fail_call("backup");
        ENTITY* copy = nullptr;
        EXPECT_FALSE(api_copy_entity(source, copy).ok());
        // Shows that the copy failed through the planted fault and not for some other reason.
        EXPECT_TRUE(tavi_test::fault_fired());
        tavi_test::clear_faults();
        expect_unchanged();
    }
    {
        SCOPED_TRACE("a failed backup outside any bracket, where no board would free the copy");
        tavi_test::fail_call("backup");
        ENTITY_LIST list;
        // Called directly, copy_data lets the exception through, where api_copy_entity reports a
        // failed outcome.
        EXPECT_THROW(source->copy_data(list), tavi_exception);
        tavi_test::clear_faults();
        expect_unchanged();
    }
    int faults = 0;
    for (long long k = 1;; ++k) {
        SCOPED_TRACE(k);
        tavi_test::fail_allocation(k);
        ENTITY* copy = nullptr;
        const outcome result = api_copy_entity(source, copy);
        tavi_test::clear_faults();
        if (result.ok()) {
            break;
        }
        ++faults;
        expect_unchanged();
    }
    // Without this lower bound, a sweep that succeeded in its first round would pass without
    // testing a failure.
    EXPECT_GE(faults, 2);
}

}  // namespace
