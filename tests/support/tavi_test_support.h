// Test support: a record of kernel calls and fault injection, through the kernel's hooks
// (tavi_inspect.h), which a program that links this support installs when it starts; and the
// kernel's view of the model. For the kernel's and the library's tests; not installed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tavi_inspect.h"

namespace tavi_test {

// One recorded kernel call: its name, the object it concerned (an entity, a registration, a
// table), its integer arguments and a text argument.
struct kernel_call {
    std::string name;
    const void* object;
    std::vector<long long> args;
    std::string text;
};

// Recording is off until a test turns it on. Recorded calls: "backup" (the entity), "api_bb_begin"
// (flag), "api_bb_end" (error number, flag, discard), "update_from_bb", "set_logging" (value),
// "sys_error" (error number; object: the error information), "initialize_mmgr_system" and
// "terminate_mmgr_system" (object: the code address of the caller), "restore_def" (the
// registration; text: the type name),
// "~restore_def" (likewise), "~METHOD_TABLE" (the table), "make_copy" (the entity), "lose" (the
// entity), "process_result" (error number).
void record_calls(bool on);
void clear_calls();
std::vector<kernel_call> calls();
// The recorded calls named `name`, in order.
std::vector<kernel_call> calls_named(const std::string& name);

// What an injected fault raises.
enum fault_kind { RAISE_TAVI_EXCEPTION, RAISE_OTHER_EXCEPTION };

// Makes the k-th (1-based, counted from now) tracked allocation, save-file read or save-file write
// raise a tavi_exception with `error_number` (or a std::runtime_error). 0 turns the fault off.
void fail_allocation(long long k, int error_number = -1, fault_kind kind = RAISE_TAVI_EXCEPTION);
void fail_read(long long k, int error_number = -1, fault_kind kind = RAISE_TAVI_EXCEPTION);
void fail_write(long long k, int error_number = -1, fault_kind kind = RAISE_TAVI_EXCEPTION);
// Makes the next call of a named kernel function ("backup", "update_from_bb",
// "TAVIExceptionCheck", "make_copy", "api_bb_begin") raise. -1 as the error number means the
// kernel's injected-fault error.
void fail_call(const std::string& name, int error_number = -1,
               fault_kind kind = RAISE_TAVI_EXCEPTION);
// From now until clear_faults(), a fault that fires keeps failing: every later point of its kind
// (every later call of a named function) fails as well, as a disk that is full stays full.
void keep_failing();
// Turns every fault off, keep_failing() included.
void clear_faults();
// Counters since the last reset_counters(): tracked allocations, save-file reads and writes.
void reset_counters();
long long allocations();
long long reads();
long long writes();
// Whether an injected fault has fired since it was set.
bool fault_fired();

// A new temporary file, open for reading and writing in binary mode and removed when closed, made
// as the kernel makes the spool file of a stream that cannot seek: on Windows the C runtime's
// tmpfile puts it in the drive's root, under names that a process running at the same time can
// take. Null when none can be made.
FILE* temporary_file();

}  // namespace tavi_test
