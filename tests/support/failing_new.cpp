// The replaced global operator new and delete, with the failure that failing_new.h arms.
#include "failing_new.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <psapi.h>
#endif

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

#if defined(_WIN32)

namespace {

// A Windows DLL calls operator new and delete through its import table, bound to the C++
// runtime's DLL, and never reaches a program's replacement. At start-up every loaded module's
// entries for them are pointed at the replacement above, so that the libraries' allocations are
// within reach as they are on ELF systems. Blocks that the runtime's own operator new gave before
// that are freed by the same free().
struct replacement {
    const char* name;
    void* function;
};

const replacement replacements[] = {
    {"_Znwy", reinterpret_cast<void*>(static_cast<void* (*)(std::size_t)>(&::operator new))},
    {"_Znay", reinterpret_cast<void*>(static_cast<void* (*)(std::size_t)>(&::operator new[]))},
    {"_ZnwyRKSt9nothrow_t",
     reinterpret_cast<void*>(
         static_cast<void* (*)(std::size_t, const std::nothrow_t&) noexcept>(&::operator new))},
    {"_ZnayRKSt9nothrow_t",
     reinterpret_cast<void*>(
         static_cast<void* (*)(std::size_t, const std::nothrow_t&) noexcept>(&::operator new[]))},
    {"_ZdlPv", reinterpret_cast<void*>(static_cast<void (*)(void*) noexcept>(&::operator delete))},
    {"_ZdaPv",
     reinterpret_cast<void*>(static_cast<void (*)(void*) noexcept>(&::operator delete[]))},
    {"_ZdlPvy", reinterpret_cast<void*>(
                    static_cast<void (*)(void*, std::size_t) noexcept>(&::operator delete))},
    {"_ZdaPvy", reinterpret_cast<void*>(
                    static_cast<void (*)(void*, std::size_t) noexcept>(&::operator delete[]))},
    {"_ZdlPvRKSt9nothrow_t",
     reinterpret_cast<void*>(
         static_cast<void (*)(void*, const std::nothrow_t&) noexcept>(&::operator delete))},
    {"_ZdaPvRKSt9nothrow_t",
     reinterpret_cast<void*>(
         static_cast<void (*)(void*, const std::nothrow_t&) noexcept>(&::operator delete[]))},
};

void* replacement_for(const char* name) {
    for (const replacement& candidate : replacements) {
        if (std::strcmp(candidate.name, name) == 0) {
            return candidate.function;
        }
    }
    return nullptr;
}

void redirect_slot(ULONG_PTR& slot, void* function) {
    DWORD protection = 0;
    if (VirtualProtect(&slot, sizeof slot, PAGE_READWRITE, &protection)) {
        slot = reinterpret_cast<ULONG_PTR>(function);
        VirtualProtect(&slot, sizeof slot, protection, &protection);
    }
}

void redirect_imports_of(HMODULE module) {
    auto* const base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return;
    }
    for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        if (_stricmp(reinterpret_cast<const char*>(base + library->Name), "libstdc++-6.dll") != 0) {
            continue;
        }
        const DWORD names_at =
            library->OriginalFirstThunk != 0 ? library->OriginalFirstThunk : library->FirstThunk;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + names_at);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (void* function = replacement_for(reinterpret_cast<const char*>(by_name->Name))) {
                redirect_slot(slots->u1.Function, function);
            }
        }
    }
}

const bool imports_redirected = [] {
    HMODULE modules[1024];
    DWORD bytes = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) {
        return false;
    }
    const HMODULE program = GetModuleHandleW(nullptr);
    for (DWORD i = 0; i < bytes / sizeof(HMODULE); ++i) {
        if (modules[i] != program) {
            redirect_imports_of(modules[i]);
        }
    }
    return true;
}();

}  // namespace

#endif
