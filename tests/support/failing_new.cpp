// The replaced global operator new and delete, with the failure that failing_new.h arms.
#include "failing_new.h"

#include <cstdlib>
#include <new>
#include <string>

#include "tavi_errors.h"
#include "tavi_list.h"

namespace {

// Constant-initialised: allocations happen during every library's static initialisation.
struct injection_state {
    long long counted = 0;
    long long countdown = 0;
    failing_new::failure kind = failing_new::failure::bad_alloc;
    bool fired = false;
    bool keep_failing = false;
    bool failing = false;  // fired, and keeps failing
    // While the kernel's error is made: what it allocates is the test's, never a failure.
    bool raising = false;
};

injection_state state;
// Per thread: only the thread that opened a scope is within reach, so the save-file layer's worker
// threads neither count nor fail, and the state above belongs to that one thread.
thread_local int reach_depth = 0;

// Whether this allocation is the one to fail. The failure is disarmed before it is raised: the
// kernel's error information is itself allocated.
bool due() {
    if (reach_depth == 0 || state.raising) {
        return false;
    }
    ++state.counted;
    if (state.failing || (state.countdown > 0 && --state.countdown == 0)) {
        state.fired = true;
        state.failing = state.keep_failing;
        return true;
    }
    return false;
}

tavi_exception injected_exception() {
    const err_mess_type code = vortavids_kernel_errmod.message_code(TAVI_INJECTED_FAULT);
    return tavi_exception(code, new error_info(code, "injected fault at allocation " +
                                                         std::to_string(state.counted)));
}

[[noreturn]] void raise_failure() {
    if (state.kind == failing_new::failure::bad_alloc) {
        throw std::bad_alloc();
    }
    state.raising = true;
    tavi_exception error = injected_exception();
    state.raising = false;
    throw error;
}

void* allocate(std::size_t size) {
    if (due()) {
        raise_failure();
    }
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* allocate_or_null(std::size_t size) noexcept {
    if (due()) {
        return nullptr;
    }
    return std::malloc(size != 0 ? size : 1);
}

}  // namespace

namespace failing_new {

void fail(long long k, failure kind) {
    state.countdown = k;
    state.kind = kind;
    state.fired = false;
    state.failing = false;
}

void keep_failing() {
    state.keep_failing = true;
}

void clear() {
    state.countdown = 0;
    state.fired = false;
    state.keep_failing = false;
    state.failing = false;
}

void reset_count() {
    state.counted = 0;
}

long long count() {
    return state.counted;
}

bool fired() {
    return state.fired;
}

// Probed through the kernel: a memory checker may leave this program's own calls here and send
// the libraries' calls to its own operator new.
bool in_effect() {
    const injection_state saved = state;
    fail(1, failure::bad_alloc);
    bool failed = false;
    {
        within_reach scope;
        try {
            ENTITY_LIST probe;
        } catch (const tavi_exception&) {
            failed = true;
        }
    }
    state = saved;
    return failed;
}

within_reach::within_reach() {
    ++reach_depth;
}

within_reach::~within_reach() {
    --reach_depth;
}

}  // namespace failing_new

void* operator new(std::size_t size) {
    return allocate(size);
}

void* operator new[](std::size_t size) {
    return allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size);
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
