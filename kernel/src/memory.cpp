// Tracked memory. Each block carries a header that names the unit and line that asked for it; the
// headers form a list of the live blocks, so that totals can be read and leaks named.
#include "tavi_memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tavi_errors.h"
#include "tavi_internal.h"

namespace {

struct alignas(std::max_align_t) block_header {
    block_header* previous;
    block_header* next;
    void* storage;  // what malloc gave, which the header may not start
    std::size_t size;
    const char* unit;
    int line;
};

struct tracked_totals {
    block_header* first = nullptr;
    long long blocks = 0;
    long long bytes = 0;
    int depth = 0;
};

// Constant-initialised, so allocation works during any library's static initialisation.
tracked_totals totals;

// A large block keeps its data at the offset within its page that malloc gave, one page further on:
// copies between it and arrays of plain malloc then run at full speed, where a block shifted by
// the header's size makes the processor's large copies markedly slower (60% at 20 million
// triangles, measured).
constexpr std::size_t large_block = 256 * 1024;
constexpr std::size_t page = 4096;

constexpr std::size_t largest_request = PTRDIFF_MAX - page;

[[noreturn]] void raise_no_storage(std::size_t size, const char* unit, int line) {
    sys_error_text(vortavids_kernel_errmod.message_code(TAVI_NO_STORAGE),
                   "no storage for " + std::to_string(size) + " bytes asked for by " +
                       (unit != nullptr ? unit : "an unnamed unit") + " at line " +
                       std::to_string(line));
}

void link(block_header* block) {
    block->previous = nullptr;
    block->next = totals.first;
    if (totals.first != nullptr) {
        totals.first->previous = block;
    }
    totals.first = block;
    ++totals.blocks;
    totals.bytes += static_cast<long long>(block->size);
}

void unlink(block_header* block) {
    if (block->previous != nullptr) {
        block->previous->next = block->next;
    } else {
        totals.first = block->next;
    }
    if (block->next != nullptr) {
        block->next->previous = block->previous;
    }
    --totals.blocks;
    totals.bytes -= static_cast<long long>(block->size);
}

void tracked_free(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    block_header* header = static_cast<block_header*>(block) - 1;
    unlink(header);
    std::free(header->storage);
}

void report_live_blocks() {
    if (std::getenv("TAVI_MMGR_REPORT") == nullptr || totals.blocks == 0) {
        return;
    }
    std::fprintf(stderr, "tracked memory: %lld blocks (%lld bytes) still live:\n", totals.blocks,
                 totals.bytes);
    for (const block_header* block = totals.first; block != nullptr; block = block->next) {
        std::fprintf(stderr, "  %zu bytes from %s:%d\n", block->size, block->unit, block->line);
    }
}

}  // namespace

void* tavi_allocate(std::size_t size, TaviMemType, TaviMemCall, const char* unit, int line, int*) {
    tavi_internal::allocation_point();
    if (size > largest_request) {
        raise_no_storage(size, unit, line);
    }
    const std::size_t lead = size >= large_block ? page : sizeof(block_header);
    void* storage = std::malloc(lead + size);
    if (storage == nullptr) {
        raise_no_storage(size, unit, line);
    }
    auto* header = reinterpret_cast<block_header*>(static_cast<char*>(storage) + lead) - 1;
    header->storage = storage;
    header->size = size;
    header->unit = unit;
    header->line = line;
    link(header);
    return header + 1;
}

void* TAVI_OBJECT::operator new(std::size_t size, TaviMemType type, const char* unit, int line,
                                int* file_slot) {
    return tavi_allocate(size, type, TAVI_CALL_NEW, unit, line, file_slot);
}

void TAVI_OBJECT::operator delete(void* block, TaviMemType, const char*, int, int*) noexcept {
    tracked_free(block);
}

void TAVI_OBJECT::operator delete(void* block, std::size_t) noexcept {
    tracked_free(block);
}

void TAVI_STD_TYPE_OBJECT::operator delete[](void* block) noexcept {
    tracked_free(block);
}

void initialize_mmgr_system() {
    tavi_internal::record("initialize_mmgr_system", __builtin_return_address(0));
    ++totals.depth;
}

void terminate_mmgr_system() {
    tavi_internal::record("terminate_mmgr_system", __builtin_return_address(0));
    if (totals.depth > 0 && --totals.depth == 0) {
        report_live_blocks();
    }
}

int tavi_mmgr_depth() {
    return totals.depth;
}

long long tavi_tracked_blocks() {
    return totals.blocks;
}

long long tavi_tracked_bytes() {
    return totals.bytes;
}
