// The mesh API functions: their bodies, their refusals and the kernel bracket they run in, read
// from the kernel's call record and driven by its fault injection.
#include <algorithm>
#include <climits>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZEMOTaviMeshDS.h"
#include "fetched_set.h"
#include "tavi_fixture.h"

namespace {

// Its address serves two ends: the tracked new calls below take it as their last argument, and
// tests pass it, cast to ENTITY*, as a recognisable non-null value for out pointers. It must not
// be followed as an entity.
int test_file_slot = 0;

err_mess_type argument_error() {
    return vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR);
}

err_mess_type injected_error() {
    return vortavids_kernel_errmod.message_code(TAVI_INJECTED_FAULT);
}

// A square of two triangles, with coordinates that no rounding leaves unchanged.
double square_coordinates[12] = {0.1,  -2.35,       7.125e-3, 1.0 / 3.0, 4.2,  -0.7,
                                 9.81, 2.718281828, -1e-7,    6.02e23,   -3.3, 0.45};
// The two triangles share the diagonal from vertex 0 to vertex 2. The first three indices alone
// make one valid triangle, which tests adding a single triangle rely on.
int square_indices[6] = {0, 1, 2, 0, 2, 3};

// Compares with a freshly constructed fetched_set, so it holds only for an object that no earlier
// fetch has filled. The pointers are compared as pointers, not by what they point to.
void expect_untouched(const fetched_set& fetched) {
    const fetched_set untouched;
    EXPECT_EQ(fetched.vertex_count, untouched.vertex_count);
    EXPECT_EQ(fetched.coordinates, untouched.coordinates);
    EXPECT_EQ(fetched.triangle_count, untouched.triangle_count);
    EXPECT_EQ(fetched.indices, untouched.indices);
}

// The count starts at -1, so a call that reports success without writing it cannot pass for an
// empty body. This is an API call with a bracket of its own: make it before arming a fault,
// requesting an interruption or starting to record.
int set_count(ENTITY* entity) {
    int count = -1;
    EXPECT_TRUE(api_xtavi_mesh_get_number_triangle_sets(entity, count).ok());
    return count;
}

outcome add_square(ENTITY* entity) {
    return api_xtavi_mesh_add_triangle_set(entity, 4, square_coordinates, 2, square_indices);
}

// An entity of the base type, which the API functions for sets must refuse although the pointer is
// valid.
ENTITY* new_plain_entity() {
    return new (TAVI_MEM_PERMANENT, "ZEMITaviMeshApi_test", __LINE__, &test_file_slot) ENTITY();
}

// The kernel calls that the bracket makes, in the order recorded.
std::vector<std::string> bracket_call_names() {
    // Calls made by the body of a function, such as backup, are not listed and so drop out of the
    // comparison. Repeated names are kept: a board closed twice gives api_bb_end twice and fails
    // the test.
    static const std::vector<std::string> bracket_calls = {"api_bb_begin", "update_from_bb",
                                                           "api_bb_end",   "set_logging",
                                                           "sys_error",    "process_result"};
    std::vector<std::string> names;
    for (const tavi_test::kernel_call& call : tavi_test::calls()) {
        for (const std::string& name : bracket_calls) {
            if (call.name == name) {
                names.push_back(name);
            }
        }
    }
    return names;
}

class MeshApi : public TaviFixture {
  protected:
    // Uses EXPECT because the fatal ASSERT macros return without a value and cannot stand in a
    // function that returns one. After a failed create the test therefore goes on with whatever
    // pointer it got.
    ENTITY* new_mesh_body() {
        ENTITY* body = nullptr;
        EXPECT_TRUE(api_xtavi_mesh_create_entity(body).ok());
        EXPECT_NE(body, nullptr);
        return body;
    }
    // Clears the record first, so that the calls of the set-up do not count and
    // calls_named(...)[0] belongs to the call under test. Take snapshots and set logging before
    // this, since they make kernel calls themselves.
    void record_from_now() {
        tavi_test::clear_calls();
        tavi_test::record_calls(true);
    }
};

// The first set of `body` holds the counts given and no arrays.
void expect_counts_without_arrays(ENTITY* body, int vertices, int triangles) {
    fetched_set fetched;
    // A failed ASSERT leaves this helper only; the test that called it carries on with its next
    // case.
    ASSERT_TRUE(fetch_set(body, 0, fetched).ok());
    EXPECT_EQ(fetched.vertex_count, vertices);
    EXPECT_EQ(fetched.triangle_count, triangles);
    EXPECT_EQ(fetched.coordinates, nullptr);
    EXPECT_EQ(fetched.indices, nullptr);
}

// What a failed call must leave as it found it. Tracked blocks, not bytes: a roll-back gives the
// body its copy's list, whose array may be sized tighter than the one it replaces.
struct model_snapshot {
    // Needs a true mesh body: set_count expects success, and the cast to MESHBODY is unchecked.
    // The set at position 0 is read only when there is one, otherwise its reference count is taken
    // as 0.
    explicit model_snapshot(ENTITY* body)
        : sets(set_count(body)),
          first_set_refs(sets > 0 ? static_cast<MESHBODY*>(body)->get_mesh(0)->ref_count() : 0),
          entities(tavi_test::live_entities().size()),
          blocks(tavi_tracked_blocks()) {}
    // Compares field by field, so that a failure names what changed: the sets, a reference, an
    // entity or a block.
    void expect_same_as(const model_snapshot& before) const {
        EXPECT_EQ(sets, before.sets);
        EXPECT_EQ(first_set_refs, before.first_set_refs);
        EXPECT_EQ(entities, before.entities);
        EXPECT_EQ(blocks, before.blocks);
    }
    // Must stay declared before first_set_refs, whose initialiser reads it; members are
    // initialised in the order of their declaration, not in that of the constructor's list.
    int sets;
    // Shows a reference that a failed call took on an existing set and did not give back, which
    // the number of sets alone would not reveal.
    int first_set_refs;
    size_t entities;
    // Shows memory that belongs to no entity, such as an array allocated for a set that never
    // reached the body.
    long long blocks;
};

// Fails the k-th tracked allocation of `add` for k = 1, 2, ... until one runs without a fault:
// each failure must give the injected error and leave the model as it was, the run without one
// must add a set, and at least three allocations (the set and both its arrays) must have failed.
void expect_every_failed_allocation_leaves_the_model(ENTITY* body,
                                                     const std::function<outcome()>& add) {
    int failures = 0;
    // If the add makes n tracked allocations, rounds 1 to n each fail one of them and round n + 1
    // runs through and ends the loop, leaving failures at n. The loop needs no number written down
    // when the add changes.
    for (long long k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k);
        // Taken anew in each round and before the fault is armed, so that allocations made while
        // taking it cannot use up the count to k.
        const model_snapshot before(body);
        tavi_test::fail_allocation(k);
        const outcome result = add();
        // An unfired fault means that the add made fewer than k allocations, so it must have
        // succeeded and added exactly one set.
        if (!tavi_test::fault_fired()) {
            EXPECT_TRUE(result.ok());
            EXPECT_EQ(set_count(body), before.sets + 1);
            break;
        }
        ++failures;
        EXPECT_EQ(result.error_number(), injected_error());
        model_snapshot(body).expect_same_as(before);
        tavi_test::clear_faults();
    }
    // A lower bound, not an exact number, leaves room for further allocations such as the
    // roll-back copy. It also catches a loop that ended at once because the injection reached
    // nothing.
    EXPECT_GE(failures, 3) << "the set and both its arrays are allocated";
}

TEST_F(MeshApi, CreatedMeshBodyIsEmpty) {
    // Starts as a non-null pointer that is no entity, to show that the create replaces whatever
    // the caller's variable held.
    ENTITY* body = reinterpret_cast<ENTITY*>(&test_file_slot);
    ASSERT_TRUE(api_xtavi_mesh_create_entity(body).ok());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->identity(0), MESHBODY_TYPE);

    int answer = 0;
    EXPECT_TRUE(api_xtavi_mesh_is_mesh_entity(body, answer).ok());
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(set_count(body), 0);
    fetched_set fetched;
    // A position is valid only below the number of sets, so an empty body refuses even position 0.
    EXPECT_EQ(fetch_set(body, 0, fetched).error_number(), argument_error());
    expect_untouched(fetched);
}

TEST_F(MeshApi, AddedSetHoldsCopiesOfTheCallersArrays) {
    ENTITY* body = new_mesh_body();
    // Local copies, because the test overwrites the caller's arrays further down and the shared
    // square must keep its values for the other tests.
    double coordinates[12];
    int indices[6];
    std::copy(std::begin(square_coordinates), std::end(square_coordinates), coordinates);
    std::copy(std::begin(square_indices), std::end(square_indices), indices);

    const outcome result = api_xtavi_mesh_add_triangle_set(body, 4, coordinates, 2, indices);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.get_error_info(), nullptr);
    EXPECT_EQ(set_count(body), 1);

    fetched_set first;
    ASSERT_TRUE(fetch_set(body, 0, first).ok());
    EXPECT_EQ(first.vertex_count, 4);
    EXPECT_EQ(first.triangle_count, 2);
    ASSERT_NE(first.coordinates, nullptr);
    ASSERT_NE(first.indices, nullptr);
    EXPECT_NE(first.coordinates, coordinates);
    EXPECT_NE(first.indices, indices);
    // Changes the caller's arrays after the add. The set must still give 0.1 as its first
    // coordinate and 0 as its first index; 99 would mean that it reads the caller's memory.
    coordinates[0] = 99.0;
    indices[0] = 99;
    for (int i = 0; i < 12; ++i) {
        // Exact comparison is intended: a value such as 1.0 / 3.0 would come back changed if it
        // had passed through float on the way.
        EXPECT_EQ(first.coordinates[i], square_coordinates[i]) << "coordinate " << i;
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(first.indices[i], square_indices[i]) << "index " << i;
    }

    fetched_set second;
    ASSERT_TRUE(fetch_set(body, 0, second).ok());
    // Equal pointers from two fetches show that a fetch hands out the set's own arrays and makes
    // no copy for the caller.
    EXPECT_EQ(second.coordinates, first.coordinates);
    EXPECT_EQ(second.indices, first.indices);
    EXPECT_EQ(static_cast<MESHBODY*>(body)->get_mesh(0)->ref_count(), 1)
        << "the set is held by the body alone; fetching takes no reference";
}

TEST_F(MeshApi, SetsStandInTheOrderOfTheirAdding) {
    ENTITY* body = new_mesh_body();
    // Neither rising nor falling, so that sets kept in order of size or in reverse would be
    // noticed. No count may exceed 4, as the shared array holds 12 coordinates. The set of 2
    // vertices is given index 2 as well, so the test relies on the add not comparing indices with
    // the vertex count.
    const int vertex_counts[3] = {3, 4, 2};
    for (int vertex_count : vertex_counts) {
        ASSERT_TRUE(api_xtavi_mesh_add_triangle_set(body, vertex_count, square_coordinates, 1,
                                                    square_indices)
                        .ok());
    }
    EXPECT_EQ(set_count(body), 3);
    for (int position = 0; position < 3; ++position) {
        fetched_set fetched;
        ASSERT_TRUE(fetch_set(body, position, fetched).ok());
        EXPECT_EQ(fetched.vertex_count, vertex_counts[position]) << "position " << position;
    }
}

TEST_F(MeshApi, SetWithAZeroCountHasNoArraysAndReadsNone) {
    struct counts {
        int vertices;
        int triangles;
    };
    // One zero count is enough to drop both arrays: {4, 0} keeps the count 4 but stores no
    // coordinates. INT_MAX / 3 is 715827882, whose triple 2147483646 still fits an int, so it is
    // the largest count accepted. Passing null arrays shows that neither is read.
    const counts cases[] = {{4, 0}, {0, 2}, {0, 0}, {INT_MAX / 3, 0}, {0, INT_MAX / 3}};
    for (const counts& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.vertices << " vertices, " << c.triangles << " triangles");
        // A new body for each case, because the check below looks at position 0 only.
        ENTITY* body = new_mesh_body();
        ASSERT_TRUE(
            api_xtavi_mesh_add_triangle_set(body, c.vertices, nullptr, c.triangles, nullptr).ok());
        expect_counts_without_arrays(body, c.vertices, c.triangles);
    }
}

TEST_F(MeshApi, AddRefusesCountsAndArraysThatCannotBeStored) {
    struct arguments {
        const char* what;
        int vertices;
        double* coordinates;
        int triangles;
        int* indices;
    };
    // INT_MAX / 3 + 1 is 715827883, whose triple 2147483649 is past INT_MAX. Those cases leave the
    // other count at zero, where null arrays are allowed, so only the limit can cause the refusal.
    // The null array cases have two positive counts, where both arrays are needed.
    const arguments cases[] = {
        {"negative vertex count", -1, square_coordinates, 2, square_indices},
        {"negative triangle count", 4, square_coordinates, -1, square_indices},
        {"most negative vertex count", INT_MIN, nullptr, 0, nullptr},
        {"vertex triple past int", INT_MAX / 3 + 1, nullptr, 0, nullptr},
        {"triangle triple past int", 0, nullptr, INT_MAX / 3 + 1, nullptr},
        {"null coordinates", 4, nullptr, 2, square_indices},
        {"null indices", 4, square_coordinates, 2, nullptr},
    };
    ENTITY* body = new_mesh_body();
    // Gives the snapshots a set whose reference count can be compared; on an empty body that field
    // would be 0 before and after.
    ASSERT_TRUE(add_square(body).ok());
    for (const arguments& c : cases) {
        SCOPED_TRACE(c.what);
        const model_snapshot before(body);
        record_from_now();
        const outcome result = api_xtavi_mesh_add_triangle_set(body, c.vertices, c.coordinates,
                                                               c.triangles, c.indices);
        tavi_test::record_calls(false);
        EXPECT_EQ(result.error_number(), argument_error());
        // A refused argument carries a number but no error information, unlike a kernel error that
        // the bracket caught.
        EXPECT_EQ(result.get_error_info(), nullptr);
        // No backup means that the arguments are refused before the body is prepared for a change.
        EXPECT_TRUE(tavi_test::calls_named("backup").empty());
        model_snapshot(body).expect_same_as(before);
    }
}

// A fill that writes the square, counting its calls; it raises a kernel error when told to.
struct square_fill {
    int calls = 0;
    bool raises = false;

    // Writes 12 coordinates and 6 indices whatever counts were asked for, so a call that gets as
    // far as filling must ask for 4 vertices and 2 triangles. The context is the square_fill
    // itself, which lets the test read the number of calls afterwards.
    static void fill(void* context, double* coordinates, int* indices) {
        square_fill& self = *static_cast<square_fill*>(context);
        ++self.calls;
        std::copy(std::begin(square_coordinates), std::end(square_coordinates), coordinates);
        // Raises between the two arrays, so the call has to give back a set whose coordinates are
        // written and whose indices are not.
        if (self.raises) {
            sys_error(injected_error());
        }
        std::copy(std::begin(square_indices), std::end(square_indices), indices);
    }
};

outcome add_filled(ENTITY* entity, int vertices, int triangles, square_fill& fill) {
    return api_xtavi_mesh_add_filled_triangle_set(entity, vertices, triangles, square_fill::fill,
                                                  &fill);
}

TEST_F(MeshApi, FilledSetHoldsWhatTheFillWroteInArraysOfItsOwn) {
    ENTITY* body = new_mesh_body();
    square_fill fill;
    ASSERT_TRUE(add_filled(body, 4, 2, fill).ok());
    // A single call of the fill writes both arrays.
    EXPECT_EQ(fill.calls, 1);
    ASSERT_EQ(set_count(body), 1);
    fetched_set fetched;
    ASSERT_TRUE(fetch_set(body, 0, fetched).ok());
    ASSERT_EQ(fetched.vertex_count, 4);
    ASSERT_EQ(fetched.triangle_count, 2);
    EXPECT_TRUE(std::equal(std::begin(square_coordinates), std::end(square_coordinates),
                           fetched.coordinates));
    EXPECT_TRUE(std::equal(std::begin(square_indices), std::end(square_indices), fetched.indices));
    EXPECT_EQ(static_cast<MESHBODY*>(body)->get_mesh(0)->ref_count(), 1);
}

TEST_F(MeshApi, FilledSetWithAZeroCountHasNoArraysAndIsNotFilled) {
    // The first pair spells out its type because the element type of the list is deduced from it;
    // a bare pair of braces has no type to deduce from.
    for (const auto& counts : {std::pair<int, int>{4, 0}, {0, 2}, {0, 0}}) {
        SCOPED_TRACE(testing::Message()
                     << counts.first << " vertices, " << counts.second << " triangles");
        ENTITY* body = new_mesh_body();
        square_fill fill;
        ASSERT_TRUE(add_filled(body, counts.first, counts.second, fill).ok());
        EXPECT_EQ(fill.calls, 0);
        expect_counts_without_arrays(body, counts.first, counts.second);
    }
}

TEST_F(MeshApi, FilledAddRefusesWhatCannotBeStoredWithoutFilling) {
    struct arguments {
        const char* what;
        int vertices;
        int triangles;
        bool has_fill;
    };
    // Unlike the cases for the plain add, the counts past the limit stand beside a positive one
    // and come with a valid fill, so a missing check would go on to allocate and fill. The case
    // without a fill has two positive counts, for which a fill is needed.
    const arguments cases[] = {
        {"negative vertex count", -1, 2, true},
        {"negative triangle count", 4, -1, true},
        {"vertex triple past int", INT_MAX / 3 + 1, 2, true},
        {"triangle triple past int", 4, INT_MAX / 3 + 1, true},
        {"no fill", 4, 2, false},
    };
    ENTITY* body = new_mesh_body();
    ASSERT_TRUE(add_square(body).ok());
    for (const arguments& c : cases) {
        SCOPED_TRACE(c.what);
        const model_snapshot before(body);
        square_fill fill;
        const outcome result = api_xtavi_mesh_add_filled_triangle_set(
            body, c.vertices, c.triangles, c.has_fill ? square_fill::fill : nullptr, &fill);
        EXPECT_EQ(result.error_number(), argument_error());
        EXPECT_EQ(fill.calls, 0);
        model_snapshot(body).expect_same_as(before);
    }
    square_fill fill;
    // With valid counts and a valid fill, only the type of the entity is left to refuse, and this
    // too must happen before the fill is called.
    EXPECT_EQ(add_filled(new_plain_entity(), 4, 2, fill).error_number(), argument_error());
    EXPECT_EQ(fill.calls, 0);
}

// A kernel error raised by the fill, or by an allocation of the add, gives back what the call
// made.
TEST_F(MeshApi, FilledAddFailingInTheFillOrAnAllocationLeavesTheModelAsItWas) {
    ENTITY* body = new_mesh_body();
    ASSERT_TRUE(add_square(body).ok());
    {
        const model_snapshot before(body);
        square_fill fill;
        fill.raises = true;
        EXPECT_EQ(add_filled(body, 4, 2, fill).error_number(), injected_error());
        // One call proves that the error came from the fill itself, after the arrays it writes to
        // had been made, and not from an earlier refusal.
        EXPECT_EQ(fill.calls, 1);
        model_snapshot(body).expect_same_as(before);
    }
    expect_every_failed_allocation_leaves_the_model(body, [&] {
        // Each attempt gets a new fill that does not raise, so that the injected allocation fault
        // is the only cause of failure.
        square_fill fill;
        return add_filled(body, 4, 2, fill);
    });
}

TEST_F(MeshApi, FetchRefusesPositionsWithoutASet) {
    ENTITY* body = new_mesh_body();
    ASSERT_TRUE(add_square(body).ok());
    // The body has one set, at position 0. The values -1 and 1 lie directly beside the valid
    // range, and the other two are the ends of int.
    for (int position : {-1, 1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(position);
        fetched_set fetched;
        const outcome result = fetch_set(body, position, fetched);
        EXPECT_EQ(result.error_number(), argument_error());
        EXPECT_EQ(result.get_error_info(), nullptr);
        expect_untouched(fetched);
    }
}

TEST_F(MeshApi, NullEntityIsRefusedWithOutArgumentsAsTheyWere) {
    // The two out arguments behave differently on null. The answer is written although the call
    // fails, going from 1 to 0, while the count below keeps its 77.
    int answer = 1;
    const outcome is_mesh = api_xtavi_mesh_is_mesh_entity(nullptr, answer);
    EXPECT_EQ(is_mesh.error_number(), argument_error());
    EXPECT_EQ(answer, 0);

    int count = 77;
    EXPECT_EQ(api_xtavi_mesh_get_number_triangle_sets(nullptr, count).error_number(),
              argument_error());
    EXPECT_EQ(count, 77);

    EXPECT_EQ(add_square(nullptr).error_number(), argument_error());
}

// Registers "submeshbody" below MESHBODY for the length of a test.
class SUB_MESHBODY : public MESHBODY {
  public:
    // Starts at 0 and is handed to the registration in EntityKind, so tests that depend on this
    // type belong to that fixture.
    static int type_code;
    // Level 0 asks for the entity's own type and level 2 for the type at this depth, which are the
    // same here. Thus identity(1) gives MESHBODY_TYPE through the base class and identity(3) gives
    // -1. Passing level 0 on to the base would make the entity look like a plain mesh body.
    int identity(int level = 0) const override {
        if (level == 0 || level == 2) {
            return type_code;
        }
        return level > 2 ? -1 : MESHBODY::identity(level);
    }
    const char* type_name() const override { return "submeshbody"; }
    unsigned int size() const override { return sizeof(SUB_MESHBODY); }

  protected:
    // Being protected, it keeps tests from deleting such an entity directly or making one as a
    // local variable.
    ~SUB_MESHBODY() override = default;
};
int SUB_MESHBODY::type_code = 0;

// Returns the base pointer and takes no arguments because the registration below also receives
// this function as the maker of such entities.
ENTITY* new_sub_mesh_body() {
    return new (TAVI_MEM_PERMANENT, "ZEMITaviMeshApi_test", __LINE__, &test_file_slot)
        SUB_MESHBODY();
}

class EntityKind : public MeshApi {
  protected:
    // Must stay declared before sub_registration_, which is given its address: initialised later,
    // it would be reset to null after the registration had been constructed.
    restore_def* sub_subclasses_ = nullptr;
    // As a member it lives as long as the fixture, which GoogleTest makes anew for each test, so
    // the type is registered before the test body creates an entity of it.
    restore_def sub_registration_{MESHBODY_subclasses, "submeshbody", SUB_MESHBODY::type_code,
                                  new_sub_mesh_body, &sub_subclasses_};
};

TEST_F(EntityKind, TypeBelowMeshBodyIsAMeshBodyButNotForTheApi) {
    ENTITY* sub = new_sub_mesh_body();
    ASSERT_NE(SUB_MESHBODY::type_code, MESHBODY_TYPE);
    EXPECT_EQ(sub->identity(0), SUB_MESHBODY::type_code);
    EXPECT_EQ(sub->identity(1), MESHBODY_TYPE);
    EXPECT_EQ(is_MESHBODY(sub), 1);

    // is_MESHBODY accepts types derived from MESHBODY, but the API function asks for the exact
    // type. It answers 0 with a successful outcome, where a null entity gives an error.
    int answer = 1;
    EXPECT_TRUE(api_xtavi_mesh_is_mesh_entity(sub, answer).ok());
    EXPECT_EQ(answer, 0);
}

TEST_F(EntityKind, EntitiesOtherThanMeshBodiesAreRefused) {
    struct kind {
        const char* what;
        ENTITY* entity;
    };
    const kind kinds[] = {
        {"null", nullptr},
        {"plain entity", new_plain_entity()},
        {"type below mesh body", new_sub_mesh_body()},
    };
    for (const kind& k : kinds) {
        SCOPED_TRACE(k.what);
        // Counts blocks directly because model_snapshot works only on mesh bodies. The entities of
        // the list exist already, so their own blocks are part of the number.
        const long long blocks = tavi_tracked_blocks();
        record_from_now();
        const outcome added = add_square(k.entity);
        tavi_test::record_calls(false);
        EXPECT_EQ(added.error_number(), argument_error());
        EXPECT_TRUE(tavi_test::calls_named("backup").empty());
        EXPECT_EQ(tavi_tracked_blocks(), blocks);

        int count = 77;
        EXPECT_EQ(api_xtavi_mesh_get_number_triangle_sets(k.entity, count).error_number(),
                  argument_error());
        EXPECT_EQ(count, 77);

        fetched_set fetched;
        EXPECT_EQ(fetch_set(k.entity, 0, fetched).error_number(), argument_error());
        expect_untouched(fetched);

        // Null is left out because the question itself is refused for it, whereas for an existing
        // entity of another type it succeeds with 0.
        if (k.entity != nullptr) {
            int answer = 1;
            EXPECT_TRUE(api_xtavi_mesh_is_mesh_entity(k.entity, answer).ok());
            EXPECT_EQ(answer, 0);
        }
    }
}

// Whatever the outcome, the bracket opens one bulletin board, calls update_from_bb only for a
// success, closes the board once with the final result, puts logging back and processes the
// result last.
TEST_F(MeshApi, BracketClosesOnceWithTheFinalResult) {
    struct scenario {
        const char* what;
        std::function<outcome(ENTITY*)> call;
    };
    const scenario scenarios[] = {
        {"create",
         [](ENTITY*) {
             ENTITY* made = nullptr;
             return api_xtavi_mesh_create_entity(made);
         }},
        {"add", add_square},
        {"add refused", [](ENTITY*) { return add_square(nullptr); }},
        {"add failing in backup",
         [](ENTITY* body) {
             // Armed inside the scenario, so that the fault is spent in the very call it is meant
             // for and does not reach the next scenario.
             tavi_test::fail_call("backup");
             return add_square(body);
         }},
        {"count",
         [](ENTITY* body) {
             int count = 0;
             return api_xtavi_mesh_get_number_triangle_sets(body, count);
         }},
        {"fetch refused",
         [](ENTITY* body) {
             fetched_set fetched;
             return fetch_set(body, -1, fetched);
         }},
        {"is mesh entity refused",
         [](ENTITY*) {
             int answer = 0;
             return api_xtavi_mesh_is_mesh_entity(nullptr, answer);
         }},
    };
    ENTITY* body = new_mesh_body();
    for (int logging : {1, 0}) {
        for (const scenario& s : scenarios) {
            SCOPED_TRACE(testing::Message() << s.what << ", logging " << logging);
            // Comes before recording starts, since set_logging is itself one of the names compared
            // and would appear as an extra call.
            set_logging(logging);
            record_from_now();
            const outcome result = s.call(body);
            tavi_test::record_calls(false);

            std::vector<std::string> expected = {"api_bb_begin", "api_bb_end", "set_logging",
                                                 "process_result"};
            if (result.ok()) {
                // Inserted behind api_bb_begin. A successful call thus gives begin, update, end,
                // set_logging, process_result; a failed one gives the same without the update.
                expected.insert(expected.begin() + 1, "update_from_bb");
            }
            EXPECT_EQ(bracket_call_names(), expected);
            const auto board_ends = tavi_test::calls_named("api_bb_end");
            ASSERT_EQ(board_ends.size(), 1u);
            // The last number is the reverse of the logging state: a success gives {0, 1, 0} with
            // logging 1 and {0, 1, 1} with logging 0.
            EXPECT_EQ(board_ends[0].args,
                      (std::vector<long long>{result.error_number(), 1, logging == 0 ? 1 : 0}));
            EXPECT_EQ(tavi_test::calls_named("api_bb_begin")[0].args, std::vector<long long>{1});
            // The bracket must restore the value found at its start, not simply turn logging on,
            // which is why both states are run.
            EXPECT_EQ(tavi_test::calls_named("set_logging")[0].args,
                      std::vector<long long>{logging});
            EXPECT_EQ(tavi_test::calls_named("process_result")[0].args[0], result.error_number());
        }
    }
}

// A kernel error raised in the body, in TAVIExceptionCheck or in update_from_bb: a non-zero number
// becomes the result and the call is rolled back; number 0 leaves the success. Either way the
// bracket gives back the reference it held on the error information.
TEST_F(MeshApi, CaughtKernelErrorBecomesTheResult) {
    struct fault {
        const char* what;
        std::function<void(int)> arm;
        // True when the set was already in the body as the fault struck. It decides whether one
        // set more is expected after error number 0.
        bool body_ran;
    };
    const fault faults[] = {
        {"backup in the body", [](int number) { tavi_test::fail_call("backup", number); }, false},
        {"allocation in the body", [](int number) { tavi_test::fail_allocation(1, number); },
         false},
        {"TAVIExceptionCheck",
         [](int number) { tavi_test::fail_call("TAVIExceptionCheck", number); }, false},
        {"update_from_bb", [](int number) { tavi_test::fail_call("update_from_bb", number); },
         true},
    };
    ENTITY* body = new_mesh_body();
    ASSERT_TRUE(add_square(body).ok());
    for (const fault& f : faults) {
        for (int number : {injected_error(), 0}) {
            SCOPED_TRACE(testing::Message() << f.what << ", error number " << number);
            const long long live_info = error_info::live_count();
            // Taken in every round, because update_from_bb failing with number 0 leaves one more
            // set in the body than the round before.
            const model_snapshot before(body);
            f.arm(number);
            record_from_now();
            {
                const outcome result = add_square(body);
                tavi_test::record_calls(false);
                EXPECT_TRUE(tavi_test::fault_fired());
                EXPECT_EQ(result.error_number(), number);
                // An error caught in the body skips update_from_bb even when its number is 0 and
                // the outcome is a success.
                if (!f.body_ran) {
                    EXPECT_TRUE(tavi_test::calls_named("update_from_bb").empty());
                }
                if (number != 0) {
                    ASSERT_NE(result.get_error_info(), nullptr);
                    EXPECT_EQ(result.get_error_info()->error_number(), number);
                    EXPECT_EQ(error_info::live_count(), live_info + 1)
                        << "the result alone holds the error information";
                    model_snapshot(body).expect_same_as(before);
                } else {
                    EXPECT_EQ(result.get_error_info(), nullptr);
                    // With number 0 the call reports success whether or not it added anything: a
                    // fault in the body leaves the number of sets as it was, one in update_from_bb
                    // leaves the new set in place.
                    EXPECT_EQ(set_count(body), before.sets + (f.body_ran ? 1 : 0));
                }
            }
            EXPECT_EQ(error_info::live_count(), live_info);
            tavi_test::clear_faults();
        }
    }
}

// update_from_bb comes after the body: what the body wrote stays written although the call fails,
// except the mesh body that a failed create made, which the roll-back deleted.
TEST_F(MeshApi, OutArgumentsWrittenBeforeACaughtErrorStayWritten) {
    ENTITY* body = new_mesh_body();
    ASSERT_TRUE(add_square(body).ok());

    int count = 77;
    tavi_test::fail_call("update_from_bb");
    EXPECT_EQ(api_xtavi_mesh_get_number_triangle_sets(body, count).error_number(),
              injected_error());
    // The body had written 1 over the 77 before the update failed, so a caller may find a valid
    // count beside an error.
    EXPECT_EQ(count, 1);

    ENTITY* made = reinterpret_cast<ENTITY*>(&test_file_slot);
    tavi_test::fail_call("update_from_bb");
    EXPECT_EQ(api_xtavi_mesh_create_entity(made).error_number(), injected_error());
    // The caller keeps its old pointer and does not receive the address of the deleted body.
    EXPECT_EQ(made, reinterpret_cast<ENTITY*>(&test_file_slot));
}

TEST_F(MeshApi, OtherExceptionPassesAfterTheBoardIsClosed) {
    ENTITY* body = new_mesh_body();
    ASSERT_TRUE(add_square(body).ok());
    for (int logging : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "logging " << logging);
        set_logging(logging);
        const long long live_info = error_info::live_count();
        const model_snapshot before(body);
        tavi_test::fail_call("backup", -1, tavi_test::RAISE_OTHER_EXCEPTION);
        record_from_now();
        EXPECT_THROW(add_square(body), std::runtime_error);
        tavi_test::record_calls(false);

        // No process_result follows, since the exception leaves the bracket before there is an
        // outcome to process. Closing the board and putting logging back must happen all the same.
        EXPECT_EQ(bracket_call_names(),
                  (std::vector<std::string>{"api_bb_begin", "api_bb_end", "set_logging"}));
        // The board is closed with number 0 because an exception of another type gives the bracket
        // no kernel error number to record.
        EXPECT_EQ(tavi_test::calls_named("api_bb_end")[0].args,
                  (std::vector<long long>{0, 1, logging == 0 ? 1 : 0}));
        EXPECT_EQ(tavi_test::calls_named("set_logging")[0].args, std::vector<long long>{logging});
        EXPECT_EQ(error_info::live_count(), live_info);
        model_snapshot(body).expect_same_as(before);
    }
}

TEST_F(MeshApi, OtherExceptionFromTheAllocationLeavesTheNewEntityAlone) {
    ENTITY* made = reinterpret_cast<ENTITY*>(&test_file_slot);
    const size_t entities = tavi_test::live_entities().size();
    tavi_test::fail_allocation(1, -1, tavi_test::RAISE_OTHER_EXCEPTION);
    EXPECT_THROW(api_xtavi_mesh_create_entity(made), std::runtime_error);
    EXPECT_EQ(made, reinterpret_cast<ENTITY*>(&test_file_slot));
    EXPECT_EQ(tavi_test::live_entities().size(), entities);
}

TEST_F(MeshApi, KernelErrorFromTheAllocationLeavesTheNewEntityAlone) {
    ENTITY* made = reinterpret_cast<ENTITY*>(&test_file_slot);
    const size_t entities = tavi_test::live_entities().size();
    tavi_test::fail_allocation(1);
    // The same fault point as in the test before, but a kernel error comes back in the outcome and
    // is not thrown.
    EXPECT_EQ(api_xtavi_mesh_create_entity(made).error_number(), injected_error());
    EXPECT_EQ(made, reinterpret_cast<ENTITY*>(&test_file_slot));
    EXPECT_EQ(tavi_test::live_entities().size(), entities);
}

// An interruption reported at the end of the call is raised to the caller with what the bracket
// caught: the kept error number and information, or 0 and null when it caught nothing.
TEST_F(MeshApi, InterruptionRaisesTheKeptErrorToTheCaller) {
    ENTITY* body = new_mesh_body();
    ASSERT_TRUE(add_square(body).ok());
    const long long live_info = error_info::live_count();
    // Must be taken before tavi_interrupt, because the API call inside the snapshot would
    // otherwise be the one to report the interruption.
    const model_snapshot before(body);
    tavi_test::fail_call("backup");
    tavi_interrupt();
    record_from_now();
    try {
        add_square(body);
        ADD_FAILURE() << "the interruption did not reach the caller";
    } catch (const tavi_exception& error) {
        tavi_test::record_calls(false);
        EXPECT_EQ(error.error_number(), injected_error());
        const auto raised = tavi_test::calls_named("sys_error");
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_EQ(raised[0].args, std::vector<long long>{injected_error()});
        ASSERT_NE(error.get_error_info(), nullptr);
        EXPECT_EQ(raised[0].object, error.get_error_info())
            << "sys_error receives the information the body's error carried";
    }
    // sys_error stands where process_result would be: the bracket has closed the board and
    // restored logging before it raises.
    EXPECT_EQ(bracket_call_names(),
              (std::vector<std::string>{"api_bb_begin", "api_bb_end", "set_logging", "sys_error"}));
    // Checked after the handler, when the exception object and the reference it held on the
    // information are gone.
    EXPECT_EQ(error_info::live_count(), live_info);
    model_snapshot(body).expect_same_as(before);
}

TEST_F(MeshApi, InterruptionWithNothingCaughtRaisesErrorNumberZero) {
    ENTITY* body = new_mesh_body();
    // Requested only after the body has been made, or the create would raise it in place of the
    // call under test.
    tavi_interrupt();
    record_from_now();
    int count = 77;
    try {
        api_xtavi_mesh_get_number_triangle_sets(body, count);
        ADD_FAILURE() << "the interruption did not reach the caller";
    } catch (const tavi_exception& error) {
        EXPECT_EQ(error.error_number(), 0);
        EXPECT_EQ(error.get_error_info(), nullptr);
    }
    tavi_test::record_calls(false);
    // The empty body's count 0 has replaced the 77, so this zero is a written answer and not a
    // starting value.
    EXPECT_EQ(count, 0) << "the body ran before the interruption was reported";
    const auto raised = tavi_test::calls_named("sys_error");
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].args, std::vector<long long>{0});
    EXPECT_EQ(raised[0].object, nullptr);
}

// Fails each tracked allocation of a successful add in turn: the set being made, its arrays, the
// body's roll-back copy. Every failure must give back what the call had made.
TEST_F(MeshApi, AddFailingAtAnyAllocationLeavesTheModelAsItWas) {
    ENTITY* body = new_mesh_body();
    // With one set already present, a roll-back that lost it or kept a reference on it would show
    // in the snapshot.
    ASSERT_TRUE(add_square(body).ok());
    expect_every_failed_allocation_leaves_the_model(body, [&] { return add_square(body); });
}

}  // namespace
