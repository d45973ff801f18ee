// Zeroed memory: small blocks from the heap, large ones mapped on their own, aligned to and
// advised onto huge pages on Linux so that a few faults fill them.
#include "zeroed_array.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zeroed_memory {
namespace {

#if defined(__linux__)
// The huge page size of the common systems; elsewhere the advice still saves faults or does
// nothing.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this the heap reuses what earlier runs freed, without new faults.
constexpr std::size_t kLeastMapped = std::size_t(4) << 20;

std::size_t mapped_size(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

void* map_aligned(std::size_t bytes) {
    const std::size_t size = mapped_size(bytes);
    // A huge page's more, so that the block can start at a huge page's boundary.
    const std::size_t reserved = size + kHugePage;
    void* mapped =
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto first = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = (first + kHugePage - 1) / kHugePage * kHugePage;
    if (start > first) {
        munmap(mapped, start - first);
    }
    const std::uintptr_t end = start + size;
    if (first + reserved > end) {
        munmap(reinterpret_cast<void*>(end), first + reserved - end);
    }
    // Without huge pages the block is still zeroed memory of small pages.
    madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(start);
}
#endif

}  // namespace

void* allocate(std::size_t bytes) {
#if defined(__linux__)
    if (bytes >= kLeastMapped) {
        return map_aligned(bytes);
    }
#endif
    void* memory = std::calloc(bytes > 0 ? bytes : 1, 1);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void release(void* memory, std::size_t bytes) noexcept {
    if (memory == nullptr) {
        return;
    }
#if defined(__linux__)
    if (bytes >= kLeastMapped) {
        munmap(memory, mapped_size(bytes));
        return;
    }
#else
    (void)bytes;
#endif
    std::free(memory);
}

}  // namespace zeroed_memory
