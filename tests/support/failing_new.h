// Fault injection at every allocation of the process: a test program that links failing_new.cpp
// replaces the global operator new, so that the k-th allocation made within reach can be failed,
// whoever makes it (the kernel's standard containers, its error information, the mesh library).
//
// Only allocations made while a `within_reach` scope is open, on the thread that opened it, are
// counted and can fail: the test's own work around a call (building its arguments, keeping what it
// returns) stays out of reach, and so do other threads.
#pragma once

namespace failing_new {

// What the failing allocation raises: the kernel's own error (a tavi_exception with the kernel's
// injected-fault error number), or std::bad_alloc, as the standard library does when it has no
// storage. A nothrow new gives null in either case.
enum class failure { kernel_error, bad_alloc };

// Makes the k-th (1-based, counted from now) allocation within reach fail; 0 turns it off.
void fail(long long k, failure kind);
// From now until clear(), the failure keeps failing once it fires: every later allocation within
// reach fails as well.
void keep_failing();
// Turns the failure off, keep_failing() included.
void clear();
// Allocations within reach since the last reset.
void reset_count();
long long count();
// Whether the armed failure has fired since it was set.
bool fired();
// Whether this program's operator new is the one the kernel's allocations reach: under a memory
// checker (valgrind) they reach the checker's own, and then nothing can be failed.
bool in_effect();

// Allocations are within reach while one of these exists.
class within_reach {
  public:
    within_reach();
    ~within_reach();
    within_reach(const within_reach&) = delete;
    within_reach& operator=(const within_reach&) = delete;
};

// Runs `call` within reach and returns what it returns.
template <typename Call>
auto reach(Call&& call) -> decltype(call()) {
    within_reach scope;
    return call();
}

}  // namespace failing_new
