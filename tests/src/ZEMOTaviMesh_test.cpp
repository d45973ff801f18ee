// The triangle set: references, contents, copies, its save record and its debug line.
#include <climits>
#include <string>
#include <vector>

#include "ZEMOTaviMesh.h"
#include "mesh_data_support.h"
#include "tavi_fixture.h"

using mesh_test::held_set;
using mesh_test::holds;
using mesh_test::make_set;
using mesh_test::triangle_data;

namespace {

// Drives VOR_MESH through construction, reference counting, refilling, copying, saving and
// restoring, and checks its counts, array pointers, contents and tracked memory blocks. A held_set
// gives back one reference at the end of its scope, so a test that raises the count must lower it
// again itself. Failure tests take a snapshot, pass bad input or arm a fault, and compare
// afterwards. The parameterised tests write a record to a string and read it back, once per
// encoding. largest_count is the greatest count whose triple still fits an int: 3 * 715827882 =
// 2147483646.
constexpr int largest_count = INT_MAX / 3;

int argument_error() {
    return vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR);
}
int corrupt_file_error() {
    return vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_CORRUPT);
}

// The state of a set, to show that a failed call left it exactly as it was.
struct snapshot {
    // Keeps the array pointers as well as a deep copy of what they point to: the pointers reveal a
    // reallocation with equal contents, the copies reveal a change made in place.
    explicit snapshot(VOR_MESH& set)
        : ref_count(set.refCount),
          vertex_count(set.vertexCount),
          triangle_count(set.triangleCount),
          coordinates(set.vertexCoords),
          indices(set.triangleIndices) {
        // The counts cannot decide this, as a set may have 4 vertices, no triangles and no arrays.
        // Testing one pointer relies on the two arrays being present or absent together.
        if (coordinates != nullptr) {
            values.assign(coordinates, coordinates + 3 * vertex_count);
            index_values.assign(indices, indices + 3 * triangle_count);
        }
    }
    // Coordinates are compared with the ordinary double comparison, so -0.0 equals 0.0 and a NaN
    // would make a snapshot differ from itself. Tests that need exact bits use holds() or memcmp
    // instead.
    bool operator==(const snapshot& other) const {
        return ref_count == other.ref_count && vertex_count == other.vertex_count &&
               triangle_count == other.triangle_count && coordinates == other.coordinates &&
               indices == other.indices && values == other.values &&
               index_values == other.index_values;
    }
    int ref_count;
    int vertex_count;
    int triangle_count;
    double* coordinates;
    int* indices;
    std::vector<double> values;
    std::vector<int> index_values;
};

// Reads `bytes` into `set`, which must refuse the record with the corrupt-file error before it
// allocates anything; gives back the error's text.
std::string refused_restore(TaviFileMode mode, const std::string& bytes, VOR_MESH& set) {
    std::string text;
    // The set was filled before this call, so the counters restart here to make the final zero
    // speak of the restore alone.
    tavi_test::reset_counters();
    read_back(mode, bytes, [&] {
        try {
            set.restore_data();
            // This records a failure without leaving the function. The text then stays empty, so a
            // caller that searches it for a message fails too.
            ADD_FAILURE() << "accepted";
        } catch (const tavi_exception& error) {
            EXPECT_EQ(error.error_number(), corrupt_file_error()) << error_text(error);
            text = error_text(error);
        }
    });
    EXPECT_EQ(tavi_test::allocations(), 0);
    return text;
}

class TriangleSet : public TaviFixture {};

TEST_F(TriangleSet, NewSetHoldsOneReferenceAndNothingElse) {
    held_set set(new (TAVI_MEM_PERMANENT, "mesh_tests", __LINE__, &mesh_test::file_slot)
                     VOR_MESH());
    EXPECT_EQ(set->ref_count(), 1);
    EXPECT_EQ(set->getVertexCount(), 0);
    EXPECT_EQ(set->getTriangleCount(), 0);
    EXPECT_EQ(set->getVertices(), nullptr);
    EXPECT_EQ(set->getTriangles(), nullptr);
}

TEST_F(TriangleSet, ReferencesRiseAndFallAndTheLastReleaseFreesEverything) {
    const long long blocks = tavi_tracked_blocks();
    // A plain pointer, because the test makes the last release itself; a held_set would release
    // the freed set once more at the end of the scope.
    VOR_MESH* set = make_set(4, 2);
    EXPECT_EQ(tavi_tracked_blocks(), blocks + 3) << "the set and its two arrays";
    std::vector<int> seen;
    set->add();
    seen.push_back(set->ref_count());
    set->add();
    seen.push_back(set->ref_count());
    set->remove();
    seen.push_back(set->ref_count());
    set->remove();
    seen.push_back(set->ref_count());
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 2, 1}));
    EXPECT_EQ(tavi_tracked_blocks(), blocks + 3) << "a set still held stays whole";
    // The count goes from 1 to 0 here, so the set can no longer be asked for it; only the tracked
    // blocks can show that the set and its arrays are gone.
    set->remove();
    EXPECT_EQ(tavi_tracked_blocks(), blocks);
}

TEST_F(TriangleSet, SetTrianglesCopiesTheCallersArrays) {
    triangle_data data(4, 2, 3.0);
    held_set set(make_set(data));
    EXPECT_TRUE(holds(set.get(), data));
    EXPECT_NE(set->getVertices(), data.coordinates.data());
    EXPECT_NE(set->getTriangles(), data.indices.data());
    // holds() compares with the data it is given, so the values must be kept before the caller's
    // arrays are altered.
    const triangle_data original = data;
    data.coordinates[0] = 99.0;
    data.indices[0] = 99;
    EXPECT_TRUE(holds(set.get(), original)) << "later changes to the caller's arrays stay theirs";
}

TEST_F(TriangleSet, RefillReplacesTheContentsAndFreesTheOldArrays) {
    struct refill {
        int vertex_count;
        int triangle_count;
        bool null_arrays;
    };
    // The first row swaps arrays for arrays of another size. Each of the others has a zero count,
    // which makes null pointers acceptable and leaves the set without arrays, while the counts are
    // still stored as given.
    const refill refills[] = {
        {5, 1, false}, {4, 0, true}, {0, 2, true}, {0, 0, true}, {largest_count, 0, true}};
    for (const refill& r : refills) {
        SCOPED_TRACE(std::to_string(r.vertex_count) + " vertices, " +
                     std::to_string(r.triangle_count) + " triangles");
        held_set set(make_set(4, 2));
        const long long blocks = tavi_tracked_blocks();
        triangle_data data(r.vertex_count == largest_count ? 0 : r.vertex_count, r.triangle_count,
                           8.0);
        set->setTriangles(r.vertex_count, r.null_arrays ? nullptr : data.coordinates.data(),
                          r.triangle_count, r.null_arrays ? nullptr : data.indices.data());
        EXPECT_EQ(set->getVertexCount(), r.vertex_count);
        EXPECT_EQ(set->getTriangleCount(), r.triangle_count);
        const bool has_arrays = r.vertex_count != 0 && r.triangle_count != 0;
        EXPECT_EQ(set->getVertices() != nullptr, has_arrays);
        EXPECT_EQ(set->getTriangles() != nullptr, has_arrays);
        // The baseline includes the set and its two arrays. For 5 vertices and 1 triangle two
        // blocks go and two come, leaving it level; for 4 and 0 only the set remains, two fewer.
        EXPECT_EQ(tavi_tracked_blocks(), blocks - (has_arrays ? 0 : 2))
            << "the old arrays are freed, new ones only when both counts are non-zero";
        if (has_arrays) {
            EXPECT_TRUE(holds(set.get(), data));
        }
    }
}

TEST_F(TriangleSet, SetTrianglesRefusesBadArgumentsAndChangesNothing) {
    triangle_data data(2, 1, 1.0);
    double* c = data.coordinates.data();
    int* i = data.indices.data();
    struct refusal {
        const char* what;
        int vertex_count;
        double* coordinates;
        int triangle_count;
        int* indices;
    };
    // The row with -3 and 0 shows that a zero count does not skip the sign check. The first
    // overflowing row is the nearest one possible: 3 * 715827883 = 2147483649, two above INT_MAX.
    const refusal refusals[] = {
        {"negative vertex count", -1, c, 1, i},
        {"negative triangle count", 2, c, -1, i},
        {"negative count beside a zero", -3, nullptr, 0, nullptr},
        {"vertex count whose triple overflows", largest_count + 1, nullptr, 0, nullptr},
        {"triangle count whose triple overflows", 0, nullptr, INT_MAX, nullptr},
        {"null coordinates", 2, nullptr, 1, i},
        {"null indices", 2, c, 1, nullptr},
    };
    // One set serves all rows and is compared with a single snapshot, so a refused call must also
    // leave it fit for the next one.
    held_set set(make_set(3, 2, 5.0));
    const snapshot before(*set);
    const long long blocks = tavi_tracked_blocks();
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        try {
            set->setTriangles(r.vertex_count, r.coordinates, r.triangle_count, r.indices);
            ADD_FAILURE() << "accepted";
        } catch (const tavi_exception& error) {
            EXPECT_EQ(error.error_number(), argument_error());
            EXPECT_NE(error_text(error).find("found"), std::string::npos) << error_text(error);
        }
        EXPECT_TRUE(snapshot(*set) == before);
        EXPECT_EQ(tavi_tracked_blocks(), blocks);
    }
}

TEST_F(TriangleSet, FailedAllocationLeavesTheSetAsItWas) {
    held_set set(make_set(3, 2, 5.0));
    const snapshot before(*set);
    const long long blocks = tavi_tracked_blocks();
    triangle_data data(6, 4, 2.0);
    // The second round is the harder one: the new vertex array already exists when the triangle
    // array fails, and it must be freed or the block count ends one too high.
    for (long long k : {1, 2}) {
        SCOPED_TRACE(k == 1 ? "vertex array" : "triangle array");
        tavi_test::fail_allocation(k);
        EXPECT_THROW(set->setTriangles(6, data.coordinates.data(), 4, data.indices.data()),
                     tavi_exception);
        // Shows that the exception came from the armed failure and not from a refusal of the
        // arguments.
        EXPECT_TRUE(tavi_test::fault_fired());
        EXPECT_TRUE(snapshot(*set) == before);
        EXPECT_EQ(tavi_tracked_blocks(), blocks);
    }
}

TEST_F(TriangleSet, CopiesOwnTheirArrays) {
    const triangle_data data(3, 2, 4.0);
    held_set source(make_set(data));
    // Raises the source's count to 2, so that a copied count can be told from a fresh count of 1.
    source->add();
    held_set copy(new (TAVI_MEM_PERMANENT, "mesh_tests", __LINE__, &mesh_test::file_slot)
                      VOR_MESH(*source));
    EXPECT_EQ(copy->ref_count(), 2);
    // The copy took over the source's count of 2 although one holder owns it. Without this call
    // the single release by held_set would leave it at 1 and never free it.
    copy->remove();
    EXPECT_TRUE(holds(copy.get(), data));
    EXPECT_NE(copy->getVertices(), source->getVertices());
    EXPECT_NE(copy->getTriangles(), source->getTriangles());

    held_set target(make_set(5, 5, 9.0));
    *target = *source;
    EXPECT_EQ(target->ref_count(), 2);
    // Assignment replaced the target's own count of 1 with the source's 2, so the surplus
    // reference is dropped here as well.
    target->remove();
    EXPECT_TRUE(holds(target.get(), data));
    EXPECT_NE(target->getVertices(), source->getVertices());

    // Emptying the source frees its arrays; a copy that shared them would now point at freed
    // memory.
    source->setTriangles(0, nullptr, 0, nullptr);
    EXPECT_TRUE(holds(copy.get(), data)) << "refilling the source leaves its copies alone";
    EXPECT_TRUE(holds(target.get(), data));
    // Balances the add() made before copying, leaving one reference for held_set to give back.
    source->remove();
}

TEST_F(TriangleSet, CopyOfASetWithoutArraysHasNone) {
    held_set source(make_set(4, 0));
    held_set copy(new (TAVI_MEM_PERMANENT, "mesh_tests", __LINE__, &mesh_test::file_slot)
                      VOR_MESH(*source));
    EXPECT_EQ(copy->getVertexCount(), 4);
    EXPECT_EQ(copy->getVertices(), nullptr);
    EXPECT_EQ(copy->getTriangles(), nullptr);
}

TEST_F(TriangleSet, SelfAssignmentChangesNothing) {
    held_set set(make_set(3, 2, 5.0));
    const snapshot before(*set);
    VOR_MESH& same = *set;
    *set = same;
    // The snapshot includes the pointers, so an assignment that rebuilt equal arrays would fail
    // here, as would one that freed its arrays before reading them.
    EXPECT_TRUE(snapshot(*set) == before);
}

TEST_F(TriangleSet, FailedAssignmentLeavesTheTargetAsItWas) {
    held_set source(make_set(6, 4, 2.0));
    held_set target(make_set(3, 2, 5.0));
    const snapshot before(*target);
    const long long blocks = tavi_tracked_blocks();
    // The rounds fail the first and the second new array. The target has to keep its old arrays
    // until both new ones exist, and the block count shows that a lone new array is not leaked.
    for (long long k : {1, 2}) {
        SCOPED_TRACE(k);
        tavi_test::fail_allocation(k);
        EXPECT_THROW(*target = *source, tavi_exception);
        EXPECT_TRUE(snapshot(*target) == before);
        EXPECT_EQ(tavi_tracked_blocks(), blocks);
    }
}

TEST_F(TriangleSet, DebugPrintsTheReferenceCountThenTheLeaderUnchanged) {
    held_set set(make_set(2, 1));
    set->add();
    set->add();
    // The leader holds format specifiers. Used as a format string it would read arguments that
    // were not passed and shorten %% to %; printed as data it comes out character for character.
    const std::string out =
        mesh_test::printed([&](FILE* stream) { set->debug("%s%d%% |", stream); });
    EXPECT_EQ(out, "VOR_MESH (RefCount: 3)\n%s%d%% |");
    EXPECT_EQ(mesh_test::printed([&](FILE* stream) { set->debug(nullptr, stream); }),
              "VOR_MESH (RefCount: 3)\n")
        << "a null leader prints the set's line alone";
    set->remove();
    set->remove();
}

// --- The save record, in both encodings -------------------------------------------------------

class TriangleSetRecord : public TaviFixture, public ::testing::WithParamInterface<TaviFileMode> {};

INSTANTIATE_TEST_SUITE_P(Encodings, TriangleSetRecord,
                         ::testing::Values(TAVI_FILE_BINARY, TAVI_FILE_TEXT),
                         [](const ::testing::TestParamInfo<TaviFileMode>& info) {
                             return info.param == TAVI_FILE_TEXT ? "text" : "binary";
                         });

TEST_P(TriangleSetRecord, RecordHoldsTheCountsThenTheCoordinatesThenTheIndices) {
    triangle_data data(2, 1, 0.0);
    // Values that a careless encoding would alter: 0.1 and 3/7 have no exact binary form and need
    // full precision in text, -0.0 needs its sign kept, 1e-310 is subnormal, and the fourth is the
    // largest finite double.
    data.coordinates = {0.1, -0.0, 1e-310, 1.7976931348623157e308, -2.5, 3.0 / 7.0};
    // With 2 vertices none of these indices refers to one, which shows that indices are stored
    // without a range check.
    data.indices = {-4, 2, 2000000000};
    held_set set(make_set(data));
    const std::string bytes = written(GetParam(), [&] { set->save_data(); });
    // Reads the numbers one by one instead of through restore_data(), which fixes the layout
    // itself; a save and a restore that agreed on a different order would still pass a round trip.
    read_back(GetParam(), bytes, [&] {
        EXPECT_EQ(read_int(), 2);
        EXPECT_EQ(read_int(), 1);
        for (double expected : data.coordinates) {
            const double got = read_real();
            // Compares bits, because == would accept 0.0 in place of -0.0.
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got << " vs " << expected;
        }
        for (int expected : data.indices) {
            EXPECT_EQ(read_int(), expected);
        }
        EXPECT_THROW(read_int(), tavi_exception) << "nothing follows the record";
    });
}

TEST_P(TriangleSetRecord, RoundTripIsBitIdentical) {
    triangle_data data(5, 3, 2.0);
    data.coordinates[1] = -0.0;
    data.coordinates[2] = 4.9e-324;
    held_set saved(make_set(data));
    const std::string bytes = written(GetParam(), [&] { saved->save_data(); });
    // Starts with other counts and values, so contents left over from before the restore cannot
    // pass for the saved ones.
    held_set restored(make_set(2, 2, 7.0));
    const long long blocks = tavi_tracked_blocks();
    read_back(GetParam(), bytes, [&] { restored->restore_data(); });
    EXPECT_TRUE(holds(restored.get(), data));
    EXPECT_EQ(restored->ref_count(), 1);
    EXPECT_EQ(tavi_tracked_blocks(), blocks) << "the old arrays were freed for the new ones";
}

TEST_P(TriangleSetRecord, RecordWithoutTrianglesEndsAfterItsCounts) {
    held_set saved(make_set(4, 0));
    const std::string bytes = written(GetParam(), [&] {
        saved->save_data();
        // A marker behind the record: a restore that went on to read coordinates or indices would
        // consume it or fail.
        write_int(77);
    });
    held_set restored(make_set(2, 2, 7.0));
    read_back(GetParam(), bytes, [&] {
        restored->restore_data();
        EXPECT_EQ(read_int(), 77) << "the next read starts right after the two counts";
    });
    EXPECT_EQ(restored->getVertexCount(), 4);
    EXPECT_EQ(restored->getTriangleCount(), 0);
    EXPECT_EQ(restored->getVertices(), nullptr);
    EXPECT_EQ(restored->getTriangles(), nullptr);
}

TEST_P(TriangleSetRecord, CountNoSetCanHoldIsACorruptRecord) {
    struct bad_counts {
        int vertex_count;
        int triangle_count;
        const char* named;
        int bad;
    };
    // In each row one count is bad and the other acceptable, so the message has to name the right
    // one. The last row shows that having no triangles does not excuse an impossible vertex count.
    const bad_counts cases[] = {
        {-1, 2, "vertex count", -1},
        {2, -7, "triangle count", -7},
        {largest_count + 1, 1, "vertex count", largest_count + 1},
        {1, INT_MAX, "triangle count", INT_MAX},
        {INT_MIN, 0, "vertex count", INT_MIN},
    };
    held_set set(make_set(3, 2, 5.0));
    const snapshot before(*set);
    for (const bad_counts& c : cases) {
        SCOPED_TRACE(std::to_string(c.vertex_count) + ", " + std::to_string(c.triangle_count));
        const std::string bytes = written(GetParam(), [&] {
            write_int(c.vertex_count);
            write_int(c.triangle_count);
            // Numbers follow the counts, so the file does not simply end where the arrays would
            // begin.
            write_reals(std::vector<double>(9, 1.0).data(), 9);
        });
        const std::string text = refused_restore(GetParam(), bytes, *set);
        EXPECT_NE(text.find(c.named), std::string::npos) << text;
        EXPECT_NE(text.find(std::to_string(c.bad)), std::string::npos) << text;
        EXPECT_TRUE(text.find("byte") != std::string::npos ||
                    text.find("line") != std::string::npos)
            << text;
        EXPECT_TRUE(snapshot(*set) == before);
    }
}

TEST_P(TriangleSetRecord, CountsTheRestOfTheFileCannotHoldAllocateNothing) {
    const std::string bytes = written(GetParam(), [&] {
        // Each count is allowed by itself, but together they call for 2147483646 coordinates and
        // as many indices while one number follows. The restore must weigh the counts against what
        // is left of the file before it allocates.
        write_int(largest_count);
        write_int(largest_count);
        write_real(1.0);
    });
    held_set set(make_set(3, 2, 5.0));
    const snapshot before(*set);
    refused_restore(GetParam(), bytes, *set);
    EXPECT_TRUE(snapshot(*set) == before);
}

TEST_P(TriangleSetRecord, FailedReadOrAllocationLeavesTheSetAsItWas) {
    const triangle_data data(5, 3, 2.0);
    held_set saved(make_set(data));
    const std::string bytes = written(GetParam(), [&] { saved->save_data(); });
    struct fault_point {
        void (*arm)(long long, int, tavi_test::fault_kind);
        int count;
    };
    // Two counts and two arrays are read; two arrays are allocated.
    for (const fault_point& point :
         {fault_point{tavi_test::fail_read, 4}, fault_point{tavi_test::fail_allocation, 2}}) {
        held_set set(make_set(3, 2, 5.0));
        const snapshot before(*set);
        const long long blocks = tavi_tracked_blocks();
        int faults = 0;
        // Moves the fault one step further each round until the restore succeeds. With four reads,
        // k = 1 to 4 fail and k = 5 is never reached, so the set then holds the data and the loop
        // ends.
        for (long long k = 1; !holds(set.get(), data); ++k) {
            SCOPED_TRACE(k);
            point.arm(k, -1, tavi_test::RAISE_TAVI_EXCEPTION);
            bool raised = false;
            read_back(GetParam(), bytes, [&] {
                try {
                    set->restore_data();
                } catch (const tavi_exception&) {
                    raised = true;
                }
            });
            // An exception must occur exactly when the fault fired. The ASSERT form leaves the
            // test, so an unrelated error cannot keep the loop running.
            ASSERT_EQ(raised, tavi_test::fault_fired());
            // In the successful last round the fault is still armed and would otherwise strike
            // later work.
            tavi_test::clear_faults();
            if (raised) {
                ++faults;
                EXPECT_TRUE(snapshot(*set) == before);
                EXPECT_EQ(tavi_tracked_blocks(), blocks);
            }
        }
        // Pins the number of steps that can fail: fewer would mean that a read or an allocation
        // escaped the fault, more that the restore does extra work.
        EXPECT_EQ(faults, point.count);
    }
}

TEST_F(TriangleSet, RecordCutAtAnyByteIsAKernelError) {
    held_set saved(make_set(3, 2, 2.0));
    const std::string bytes = written(TAVI_FILE_BINARY, [&] { saved->save_data(); });
    held_set set(make_set(2, 1, 5.0));
    const snapshot before(*set);
    const long long blocks = tavi_tracked_blocks();
    // Stops one byte short of the whole record, which would restore successfully. The cuts fall
    // inside the counts, between values and within single values, and the same set has to survive
    // them all.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        read_back(TAVI_FILE_BINARY, bytes.substr(0, length),
                  [&] { EXPECT_THROW(set->restore_data(), tavi_exception); });
        EXPECT_TRUE(snapshot(*set) == before);
        EXPECT_EQ(tavi_tracked_blocks(), blocks);
    }
}

}  // namespace
