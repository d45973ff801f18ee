// The mesh body entity: its list of shared sets, type identity, debug output and numbering,
// named methods, and roll-back of a failed change.
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "ZEMOTaviMeshBody.h"
#include "mesh_data_support.h"
#include "tavi_fixture.h"

using mesh_test::held_set;
using mesh_test::make_body;
using mesh_test::make_set;
using mesh_test::printed;
using mesh_test::ref_counts;
using mesh_test::sets_of;

namespace {

// The number that both outcome and sys_error carry for this error, so a test can compare it with
// the result of a bracket.
int argument_error() {
    return vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR);
}

// The backups asked for `entity` since recording began.
std::size_t backups_of(const ENTITY* entity) {
    std::size_t count = 0;
    // Calls are filtered by object, since backups of other entities may be recorded too. Recording
    // has to be switched on with record_calls(true) before the changes to be counted.
    for (const tavi_test::kernel_call& call : tavi_test::calls_named("backup")) {
        count += call.object == entity ? 1 : 0;
    }
    return count;
}

class MeshBody : public TaviFixture {};

TEST_F(MeshBody, NewBodyListsNothing) {
    MESHBODY* body = make_body();
    EXPECT_EQ(body->mesh_count(), 0);
    // A position outside the list gives null and not an error, on an empty body for 0 as well as
    // for -1.
    EXPECT_EQ(body->get_mesh(0), nullptr);
    EXPECT_EQ(body->get_mesh(-1), nullptr);
    const std::string out = printed([&](FILE* stream) { body->debug_ent(stream); });
    EXPECT_NE(out.find("MESH count: 0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("VOR_MESH"), std::string::npos) << out;
}

TEST_F(MeshBody, SetsKeepTheOrderAddedAlsoAfterRemovals) {
    VOR_MESH* a = make_set(3, 1, 1.0);
    VOR_MESH* b = make_set(3, 1, 2.0);
    VOR_MESH* c = make_set(3, 1, 3.0);
    VOR_MESH* d = make_set(3, 1, 4.0);
    MESHBODY* body = make_body();
    tavi_test::record_calls(true);
    // add_mesh returns the position the set was given, so the first set gets 0 and the fourth 3.
    EXPECT_EQ(body->add_mesh(a), 0);
    EXPECT_EQ(body->add_mesh(b), 1);
    EXPECT_EQ(body->add_mesh(c), 2);
    EXPECT_EQ(body->add_mesh(d), 3);
    EXPECT_EQ(sets_of(body), (std::vector<VOR_MESH*>{a, b, c, d}));
    EXPECT_EQ(ref_counts({a, b, c, d}), (std::vector<int>{1, 1, 1, 1}))
        << "the list takes over the caller's reference";

    // Removal by position returns that position. The sets behind it move up: c goes from 2 to 1
    // and d from 3 to 2, which is why removing d below returns 2.
    EXPECT_EQ(body->remove_mesh(1), 1);
    // The reference handed back now belongs to the test. held_set takes it over without adding
    // one, so the count stays at 1 and the set is released when the test ends.
    held_set removed_b(b);
    EXPECT_EQ(sets_of(body), (std::vector<VOR_MESH*>{a, c, d}));
    EXPECT_EQ(body->remove_mesh(d), 2);
    held_set removed_d(d);
    EXPECT_EQ(sets_of(body), (std::vector<VOR_MESH*>{a, c}));
    EXPECT_EQ(ref_counts({b, d}), (std::vector<int>{1, 1})) << "removal hands the reference back";
    EXPECT_EQ(body->mesh_count(), 2);
    EXPECT_EQ(body->get_mesh(2), nullptr);
    // Four adds and two removals make six. The body was made before recording, but was still empty
    // then.
    EXPECT_EQ(backups_of(body), 6u) << "one backup before each change";
}

TEST_F(MeshBody, RefusalsChangeNothingAndAskForNoBackup) {
    VOR_MESH* a = make_set(3, 1, 1.0);
    VOR_MESH* b = make_set(3, 1, 2.0);
    // Filled before recording starts, so the backups its own adds ask for do not appear in the
    // check at the end.
    MESHBODY* body = mesh_test::make_body({a, b});
    struct refusal {
        const char* what;
        std::function<int()> call;
    };
    // With two sets the valid positions are 0 and 1, so 2 is the first one past the end. Each call
    // must return -1 and leave order and reference counts alone.
    const refusal refusals[] = {
        {"add a null set", [&] { return body->add_mesh(nullptr); }},
        {"remove at -1", [&] { return body->remove_mesh(-1); }},
        {"remove at the count", [&] { return body->remove_mesh(2); }},
        {"remove at INT_MIN", [&] { return body->remove_mesh(INT_MIN); }},
        {"remove a null set", [&] { return body->remove_mesh(static_cast<VOR_MESH*>(nullptr)); }},
    };
    tavi_test::record_calls(true);
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.call(), -1);
        EXPECT_EQ(sets_of(body), (std::vector<VOR_MESH*>{a, b}));
        EXPECT_EQ(ref_counts({a, b}), (std::vector<int>{1, 1}));
    }
    EXPECT_TRUE(tavi_test::calls_named("backup").empty());
}

// Null sets and bad positions are refused from the argument alone, before a backup. Whether a set
// is listed is not settled until after the backup has been asked for, so this call returns -1 and
// changes nothing, yet costs one backup.
TEST_F(MeshBody, RemovingASetNotHeldStillAsksForABackup) {
    MESHBODY* body = mesh_test::make_body({make_set(3, 1)});
    held_set stranger(make_set(3, 1));
    tavi_test::record_calls(true);
    EXPECT_EQ(body->remove_mesh(stranger.get()), -1);
    EXPECT_EQ(backups_of(body), 1u);
    EXPECT_EQ(body->mesh_count(), 1);
    EXPECT_EQ(stranger->ref_count(), 1);
}

TEST_F(MeshBody, DestructionReleasesOneReferencePerListedSet) {
    const long long blocks = tavi_tracked_blocks();
    VOR_MESH* shared = make_set(3, 1, 2.0);
    MESHBODY* second = mesh_test::make_body({shared});
    // Measured while the second body and the shared set exist, but before the first body and its
    // private set, so it is the level to return to once the first body is gone.
    const long long without_first = tavi_tracked_blocks();
    // The second body already took over the reference from make_set; this one is for the first
    // body.
    shared->add();
    MESHBODY* first = mesh_test::make_body({make_set(3, 1, 1.0), shared});
    EXPECT_EQ(shared->ref_count(), 2);

    // Takes the private set from 1 reference to 0, which frees it, and the shared set from 2 to 1,
    // which does not.
    first->lose();
    EXPECT_EQ(tavi_tracked_blocks(), without_first) << "the body and the set it alone held";
    EXPECT_EQ(shared->ref_count(), 1) << "the shared set survives for the other body";
    EXPECT_EQ(sets_of(second), (std::vector<VOR_MESH*>{shared}));

    // Drops the last reference to the shared set, so the block count returns to where the test
    // began.
    second->lose();
    EXPECT_EQ(tavi_tracked_blocks(), blocks);
}

TEST_F(MeshBody, IdentityAnswersAtTheLevelsNamed) {
    MESHBODY* body = make_body();
    ASSERT_NE(MESHBODY_TYPE, 0) << "registered at load";
    const restore_def* registered = restore_def::find(ENTITY_subclasses, "meshbody");
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->type_code(), MESHBODY_TYPE);
    // Level 0 is the object's own type and 1 its depth below ENTITY; deeper levels such as 2 and
    // 100 give -1. Negative levels count upwards from the object: -1 reaches ENTITY, and -2 lies
    // above the root and gives -1. INT_MIN + 1 is the lowest level whose negation still fits an
    // int.
    const struct {
        int level;
        int expected;
    } levels[] = {{0, MESHBODY_TYPE}, {1, MESHBODY_TYPE}, {2, -1},          {100, -1},
                  {-1, ENTITY_TYPE},  {-2, -1},           {INT_MIN + 1, -1}};
    for (const auto& l : levels) {
        EXPECT_EQ(body->identity(l.level), l.expected) << "level " << l.level;
    }
    EXPECT_STREQ(body->type_name(), "meshbody");
    EXPECT_EQ(body->size(), sizeof(MESHBODY));
    EXPECT_EQ(body->is_deepcopyable(), 0);
}

TEST_F(MeshBody, IsMeshBodyAsksAtLevelOne) {
    ENTITY* plain =
        new (TAVI_MEM_PERMANENT, "mesh_tests", __LINE__, &mesh_test::file_slot) ENTITY();
    EXPECT_EQ(is_MESHBODY(nullptr), 0);
    EXPECT_EQ(is_MESHBODY(make_body()), 1);
    EXPECT_EQ(is_MESHBODY(plain), 0);
}

TEST_F(MeshBody, DebugOutputOfABodyWithTwoSets) {
    VOR_MESH* first = make_set(3, 1, 1.0);
    VOR_MESH* second = make_set(3, 1, 2.0);
    // An extra reference makes the two sets print different counts, 1 and 2. held_set takes it
    // over and releases it at the end.
    second->add();
    held_set outside_reference(second);
    MESHBODY* body = mesh_test::make_body({first, second});
    const std::string out = printed([&](FILE* stream) { body->debug_ent(stream); });

    // The expected text is put together from the kernel's own output functions, so the test does
    // not fix their layout. The qualified call runs the base version instead of the override being
    // tested.
    const std::string entity_part = printed([&](FILE* stream) { body->ENTITY::debug_ent(stream); });
    const std::string title = printed([&](FILE* stream) { debug_title("MESHBODY type", stream); });
    const std::string newline = printed([&](FILE* stream) { debug_newline(stream); });
    const std::string leader = debug_leader();
    EXPECT_EQ(out, entity_part + title + "MESH count: 2\n" + "VOR_MESH (RefCount: 1)\n" + leader +
                       "VOR_MESH (RefCount: 2)\n" + leader + newline);
    // The base class prints the name through the virtual type_name(), so "meshbody" appears
    // already in the entity's part.
    EXPECT_NE(entity_part.find("meshbody"), std::string::npos) << entity_part;
}

TEST_F(MeshBody, DebugToANullStreamWritesNothingAndNumbersNothing) {
    MESHBODY* body = make_body();
    body->debug_ent(nullptr);
    // The debug lists are keyed by the address of the type code, so a null entry means that no
    // mesh body has been numbered.
    EXPECT_EQ(dmap.address()->get(&MESHBODY_TYPE), nullptr);
}

TEST_F(MeshBody, LookupMakesTheMeshBodyListOnceAndReusesIt) {
    MESHBODY* first = make_body();
    MESHBODY* second = make_body();
    // Flag 0 just asks for the number and gives -1 for a body without one; a nonzero flag assigns
    // a number if needed.
    EXPECT_EQ(first->lookup(0), -1);
    EXPECT_EQ(dmap.address()->get(&MESHBODY_TYPE), nullptr) << "flag 0 makes no list";

    const long long blocks = tavi_tracked_blocks();
    const int first_number = first->lookup(1);
    auto* list = static_cast<DEBUG_LIST*>(dmap.address()->get(&MESHBODY_TYPE));
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->name(), "meshbody");
    EXPECT_GT(tavi_tracked_blocks(), blocks);

    // The list exists by now, so this -1 comes from the second body not being in it, unlike the
    // first check, where there was no list at all.
    EXPECT_EQ(second->lookup(0), -1) << "not yet numbered";
    const int second_number = second->lookup(1);
    EXPECT_NE(second_number, first_number);
    EXPECT_EQ(first->lookup(0), first_number);
    // The flag is tested for being nonzero, so 7 acts like 1, and a body that has a number keeps
    // it.
    EXPECT_EQ(second->lookup(7), second_number);
    EXPECT_EQ(dmap.address()->get(&MESHBODY_TYPE), list) << "one list serves every mesh body";
    EXPECT_EQ(list->count(), 2);
}

// --- Named methods ----------------------------------------------------------------------------

class probe_args : public METHOD_ARGS {
  public:
    const char* id() const override { return "probe_args"; }
};

class other_args : public METHOD_ARGS {
  public:
    const char* id() const override { return "other_args"; }
};

// Written by the first two probes to show which object they were given. Tests set it to null
// first, so a value left by an earlier call cannot pass for a new one.
void* last_object = nullptr;
// The probes return 11, 22 and 33, so the result alone tells which one ran; 0 is what call_method
// gives when none did.
int entity_probe(void* object, const METHOD_ARGS&) {
    last_object = object;
    return 11;
}
int mesh_probe(void* object, const METHOD_ARGS&) {
    last_object = object;
    return 22;
}
int second_mesh_probe(void*, const METHOD_ARGS&) {
    return 33;
}

TEST_F(MeshBody, CallMethodOfAnotherArgumentTypeRunsNothing) {
    // Registered for both ENTITY and MESHBODY, so the mismatch has to stop the fallback to the
    // entity's method too.
    const METHOD_ID id("mismatch_probe", "probe_args");
    ENTITY::add_method(id, entity_probe);
    MESHBODY::add_method(id, mesh_probe);
    MESHBODY* body = make_body();
    last_object = nullptr;
    EXPECT_EQ(body->call_method(id, other_args()), 0);
    EXPECT_EQ(last_object, nullptr);
    EXPECT_EQ(body->call_method(id, probe_args()), 22);
    EXPECT_EQ(last_object, body);
}

TEST_F(MeshBody, CallMethodFallsBackToTheEntityUntilAMeshMethodIsAdded) {
    // No other test here uses this name, so the first MESHBODY::add_method below finds nothing to
    // replace and returns null.
    const METHOD_ID id("fallback_probe", "probe_args");
    ENTITY::add_method(id, entity_probe);
    MESHBODY* body = make_body();
    last_object = nullptr;
    EXPECT_EQ(body->call_method(id, probe_args()), 11);
    EXPECT_EQ(last_object, body);

    EXPECT_EQ(MESHBODY::add_method(id, mesh_probe), nullptr);
    EXPECT_EQ(body->call_method(id, probe_args()), 22);
    // Adding again under the same id replaces the method and returns the old one. The ENTITY
    // method stays registered, but the mesh body's is found first.
    EXPECT_EQ(MESHBODY::add_method(id, second_mesh_probe), mesh_probe);
    EXPECT_EQ(body->call_method(id, probe_args()), 33);
    EXPECT_EQ(body->call_method(METHOD_ID("unregistered_probe", "probe_args"), probe_args()), 0);
}

// --- Roll-back of a failed change -------------------------------------------------------------

TEST_F(MeshBody, FailedBracketRollsAnAddBack) {
    struct failure {
        const char* what;
        bool raise;
    };
    for (const failure& f : {failure{"failed result", false}, failure{"kernel error", true}}) {
        SCOPED_TRACE(f.what);
        VOR_MESH* listed = make_set(3, 1, 1.0);
        MESHBODY* body = mesh_test::make_body({listed});
        held_set added(make_set(4, 2, 2.0));
        // The set now has two references: held_set keeps one and add_mesh takes over the other.
        // Roll-back must drop the body's, which leaves 1.
        added->add();
        const long long blocks = tavi_tracked_blocks();
        const outcome result = api_bracket([&](outcome& r) {
            body->add_mesh(added.get());
            EXPECT_EQ(body->mesh_count(), 2);
            // The backup made by add_mesh is a copy of the body that lists the same set, so the
            // count goes from 1 to 2 until the roll-back discards a copy.
            EXPECT_EQ(listed->ref_count(), 2) << "the roll-back copy holds one";
            if (f.raise) {
                // Raises the error out of the lambda, so the assignment below is not reached. The
                // bracket must turn the raise into the same error number as a returned failure.
                sys_error(argument_error());
            }
            r = outcome(argument_error());
        });
        EXPECT_EQ(result.error_number(), argument_error());
        EXPECT_EQ(sets_of(body), (std::vector<VOR_MESH*>{listed}));
        EXPECT_EQ(ref_counts({listed, added.get()}), (std::vector<int>{1, 1}));
        EXPECT_EQ(tavi_tracked_blocks(), blocks);
        // Releases the body and its listed set, so the second kind of failure starts without them.
        body->lose();
    }
}

}  // namespace
