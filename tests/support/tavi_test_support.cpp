// The call record and fault injection, installed in the kernel's hooks when the program starts.
#include "tavi_test_support.h"

#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <string>

#include "tavi_errors.h"
#include "temporary_file.h"

namespace {

struct call_record {
    bool on = false;
    std::vector<tavi_test::kernel_call> calls;
};

// Never destroyed: libraries that load after the kernel record their unload steps here, and they
// unload after the kernel's own static objects would have been destroyed.
call_record& the_record() {
    static call_record* record = new call_record;
    return *record;
}

struct fault {
    long long countdown = 0;
    int error_number = -1;
    tavi_test::fault_kind kind = tavi_test::RAISE_TAVI_EXCEPTION;
    bool failing = false;  // fired, and keeps failing
};

struct fault_state {
    fault allocation, read, write;
    std::map<std::string, fault, std::less<>> calls;
    long long allocations = 0, reads = 0, writes = 0;
    bool fired = false;
    bool keep_failing = false;
    // While the fault's own exception is made: what it allocates is the test's, never a fault.
    bool raising = false;
};

fault_state& faults() {
    static fault_state* state = new fault_state;
    return *state;
}

tavi_exception injected_exception(const fault& due, const std::string& where) {
    const int code = due.error_number == -1
                         ? vortavids_kernel_errmod.message_code(TAVI_INJECTED_FAULT)
                         : due.error_number;
    return tavi_exception(code, new error_info(code, "injected fault at " + where));
}

[[noreturn]] void raise(const fault& due, const std::string& where) {
    fault_state& state = faults();
    state.fired = true;
    if (due.kind == tavi_test::RAISE_OTHER_EXCEPTION) {
        throw std::runtime_error("injected fault at " + where);
    }
    state.raising = true;
    tavi_exception error = injected_exception(due, where);
    state.raising = false;
    throw error;
}

void count_and_check(fault& pending, long long& counter, const char* what) {
    ++counter;
    fault_state& state = faults();
    if (state.raising) {
        return;
    }
    if (pending.failing || (pending.countdown > 0 && --pending.countdown == 0)) {
        pending.failing = state.keep_failing;
        raise(pending, std::string(what) + " " + std::to_string(counter));
    }
}

void arm(fault& pending, long long k, int error_number, tavi_test::fault_kind kind) {
    pending = fault{k, error_number, kind};
    faults().fired = false;
}

// A call that cannot be recorded for want of storage is left out of the record: recording must
// not change what the call does.
void record(const char* name, const void* object, std::initializer_list<long long> args,
            const char* text) {
    call_record& record = the_record();
    if (!record.on) {
        return;
    }
    try {
        record.calls.push_back({name, object, std::vector<long long>(args), text});
    } catch (const std::bad_alloc&) {
    }
}

void allocation_point() {
    fault_state& state = faults();
    count_and_check(state.allocation, state.allocations, "tracked allocation");
}

void read_point() {
    fault_state& state = faults();
    count_and_check(state.read, state.reads, "save-file read");
}

void write_point() {
    fault_state& state = faults();
    count_and_check(state.write, state.writes, "save-file write");
}

// Looked up without a string of its own, so that the point allocates nothing.
void call_point(const char* name) {
    fault_state& state = faults();
    if (state.calls.empty()) {
        return;
    }
    auto found = state.calls.find(name);
    if (found != state.calls.end() && !state.raising) {
        const fault due = found->second;
        if (!state.keep_failing) {
            state.calls.erase(found);
        }
        raise(due, name);
    }
}

const tavi_test::kernel_hooks hooks = {record, allocation_point, read_point, write_point,
                                       call_point};

// Installed before main: the libraries' own load steps run earlier, and no test records them.
struct hook_installer {
    hook_installer() { tavi_test::install_hooks(&hooks); }
} installer;

}  // namespace

namespace tavi_test {

void record_calls(bool on) {
    the_record().on = on;
}

void clear_calls() {
    the_record().calls.clear();
}

std::vector<kernel_call> calls() {
    return the_record().calls;
}

std::vector<kernel_call> calls_named(const std::string& name) {
    std::vector<kernel_call> named;
    for (const kernel_call& call : the_record().calls) {
        if (call.name == name) {
            named.push_back(call);
        }
    }
    return named;
}

void fail_allocation(long long k, int error_number, fault_kind kind) {
    arm(faults().allocation, k, error_number, kind);
}

void fail_read(long long k, int error_number, fault_kind kind) {
    arm(faults().read, k, error_number, kind);
}

void fail_write(long long k, int error_number, fault_kind kind) {
    arm(faults().write, k, error_number, kind);
}

void fail_call(const std::string& name, int error_number, fault_kind kind) {
    faults().calls[name] = fault{1, error_number, kind};
    faults().fired = false;
}

void keep_failing() {
    faults().keep_failing = true;
}

void clear_faults() {
    fault_state& state = faults();
    state.allocation = state.read = state.write = fault{};
    state.calls.clear();
    state.fired = false;
    state.keep_failing = false;
}

void reset_counters() {
    fault_state& state = faults();
    state.allocations = state.reads = state.writes = 0;
}

long long allocations() {
    return faults().allocations;
}
long long reads() {
    return faults().reads;
}
long long writes() {
    return faults().writes;
}
bool fault_fired() {
    return faults().fired;
}

FILE* temporary_file() {
    return tavi_internal::open_temporary_file();
}

}  // namespace tavi_test
