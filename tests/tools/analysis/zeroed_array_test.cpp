// Zeroed arrays on both sides of the size from which they are mapped on their own: every value
// starts as zero, the whole array is usable, a move hands the values over, and a size past what
// bytes can count is refused.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "zeroed_array.h"

namespace {

constexpr std::size_t kMebibyte = std::size_t(1) << 20;

std::uint32_t pattern(std::size_t index) {
    return static_cast<std::uint32_t>(index * 2654435761u + 1);
}

bool all_zero(const ZeroedArray<std::uint32_t>& array) {
    for (const std::uint32_t value : array) {
        if (value != 0) {
            return false;
        }
    }
    return true;
}

bool holds_pattern(const ZeroedArray<std::uint32_t>& array) {
    for (std::size_t index = 0; index < array.size(); ++index) {
        if (array[index] != pattern(index)) {
            return false;
        }
    }
    return true;
}

TEST(ZeroedArray, StartsAsZerosAndHoldsWhatIsWrittenAtEverySize) {
    // Heap blocks, the largest of them, and mapped blocks with and without a partial huge page.
    const std::size_t bytes[] = {
        0, 4, 4 * kMebibyte - 4, 4 * kMebibyte, 6 * kMebibyte + 4, 9 * kMebibyte};
    for (int round = 0; round < 2; ++round) {  // the second round reuses what the first freed
        for (const std::size_t size : bytes) {
            SCOPED_TRACE(std::to_string(size) + " bytes, round " + std::to_string(round));
            ZeroedArray<std::uint32_t> array(size / sizeof(std::uint32_t));
            ASSERT_EQ(array.size(), size / sizeof(std::uint32_t));
            EXPECT_TRUE(all_zero(array));
            for (std::size_t index = 0; index < array.size(); ++index) {
                array[index] = pattern(index);
            }
            EXPECT_TRUE(holds_pattern(array));
        }
    }
}

TEST(ZeroedArray, MovesHandTheValuesOver) {
    for (const std::size_t size : {std::size_t(16), 5 * kMebibyte / sizeof(std::uint32_t)}) {
        SCOPED_TRACE(std::to_string(size) + " values");
        ZeroedArray<std::uint32_t> first(size);
        for (std::size_t index = 0; index < size; ++index) {
            first[index] = pattern(index);
        }
        ZeroedArray<std::uint32_t> second(std::move(first));
        EXPECT_TRUE(first.empty());
        ASSERT_EQ(second.size(), size);
        EXPECT_TRUE(holds_pattern(second));

        ZeroedArray<std::uint32_t> third(3);
        third = std::move(second);
        ASSERT_EQ(third.size(), size);
        EXPECT_TRUE(holds_pattern(third));
    }
}

TEST(ZeroedArray, RefusesASizeWhoseBytesOverflow) {
    // Its count of bytes would wrap round to a few.
    const std::size_t too_many =
        std::numeric_limits<std::size_t>::max() / sizeof(std::uint32_t) + 2;
    EXPECT_THROW(ZeroedArray<std::uint32_t>{too_many}, std::bad_alloc);
}

}  // namespace
