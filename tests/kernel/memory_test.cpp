// Tests of the kernel's tracked memory: blocks and bytes counted, alignment, tracked objects.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "tavi_fixture.h"

namespace {

// Its address goes with every allocation made here, as the argument that the allocation functions
// expect after the line number.
int file_slot = 0;

// Takes its storage from the tracked memory through its base, and can throw during construction,
// when the storage is already allocated.
struct probe : TAVI_OBJECT {
    explicit probe(bool fail) {
        if (fail) {
            throw std::runtime_error("constructor failed");
        }
    }
    double payload[4] = {};
};

probe* make_probe(bool fail) {
    return new (TAVI_MEM_PERMANENT, "memory_test", __LINE__, &file_slot) probe(fail);
}

// Allocates as an array, so a block from here has to be freed with operator delete[].
void* allocate(std::size_t bytes) {
    return tavi_allocate(bytes, TAVI_MEM_PERMANENT, TAVI_CALL_ARRAY, "memory_test", __LINE__,
                         &file_slot);
}

// Answers 0 when nothing is raised, and lets other exception types through. The action is a plain
// function pointer, so lambdas passed here cannot capture.
int error_number_of(void (*action)()) {
    try {
        action();
    } catch (const tavi_exception& error) {
        return error.error_number();
    }
    return 0;
}

class Memory : public TaviFixture {};

// The counts are in bytes asked for, without any overhead: 100 and 28 make 128, and freeing the
// first leaves 28. Freeing null is allowed and does nothing.
TEST_F(Memory, BlocksAndBytesAreCountedUntilFreed) {
    void* first = allocate(100);
    void* second = allocate(28);
    EXPECT_EQ(tavi_tracked_blocks(), baseline_blocks_ + 2);
    EXPECT_EQ(tavi_tracked_bytes(), baseline_bytes_ + 128);
    TAVI_STD_TYPE_OBJECT::operator delete[](first);
    EXPECT_EQ(tavi_tracked_bytes(), baseline_bytes_ + 28);
    TAVI_STD_TYPE_OBJECT::operator delete[](second);
    TAVI_STD_TYPE_OBJECT::operator delete[](nullptr);
}

// Sizes 1, 3 and 17 are no multiple of the alignment, so blocks placed right after one another
// would show up as misaligned.
TEST_F(Memory, BlocksAreAlignedForAnyType) {
    // The last one is large enough to be placed as large blocks are.
    void* blocks[4] = {allocate(1), allocate(3), allocate(17), allocate(1 << 20)};
    for (void* block : blocks) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
        TAVI_STD_TYPE_OBJECT::operator delete[](block);
    }
}

TEST_F(Memory, ObjectsComeFromTrackedMemoryAndGoBack) {
    probe* made = make_probe(false);
    EXPECT_EQ(tavi_tracked_bytes(), baseline_bytes_ + static_cast<long long>(sizeof(probe)));
    delete made;
}

// When a constructor throws, the language frees the storage through the operator delete that
// matches the operator new used, extra arguments included. Without that match the block would stay
// allocated.
TEST_F(Memory, FailedConstructorGivesTheStorageBack) {
    EXPECT_THROW(make_probe(true), std::runtime_error);
}

TEST_F(Memory, ImpossibleSizesRaiseNoStorageInsteadOfReturningNull) {
    const int no_storage = vortavids_kernel_errmod.message_code(TAVI_NO_STORAGE);
    // The byte size a negative count of doubles turns into.
    EXPECT_EQ(error_number_of([] { allocate(static_cast<std::size_t>(-1) * sizeof(double)); }),
              no_storage);
    // The first size is within 8 bytes of the largest value, so adding 8 or more for bookkeeping
    // would wrap round to a small request. This one does not wrap, and the allocation itself has
    // to fail.
    EXPECT_EQ(error_number_of([] { allocate(std::numeric_limits<std::size_t>::max() / 2); }),
              no_storage);
}

// The first two allocations succeed, the third raises the given number 77, and the fourth succeeds
// again: a fault fires once.
TEST_F(Memory, InjectedFaultFailsExactlyTheKthAllocation) {
    tavi_test::fail_allocation(3, 77);
    void* first = allocate(8);
    void* second = allocate(8);
    EXPECT_EQ(error_number_of([] { allocate(8); }), 77);
    EXPECT_TRUE(tavi_test::fault_fired());
    void* fourth = allocate(8);
    for (void* block : {first, second, fourth}) {
        TAVI_STD_TYPE_OBJECT::operator delete[](block);
    }
}

TEST_F(Memory, ManagerNestsAndRecordsEachCall) {
    tavi_test::record_calls(true);
    // Depth is compared with its value at the start, since the manager may already be running when
    // the test begins.
    const int depth = tavi_mmgr_depth();
    initialize_mmgr_system();
    initialize_mmgr_system();
    EXPECT_EQ(tavi_mmgr_depth(), depth + 2);
    terminate_mmgr_system();
    terminate_mmgr_system();
    EXPECT_EQ(tavi_mmgr_depth(), depth);
    EXPECT_EQ(tavi_test::calls_named("initialize_mmgr_system").size(), 2u);
    EXPECT_EQ(tavi_test::calls_named("terminate_mmgr_system").size(), 2u);
}

}  // namespace
