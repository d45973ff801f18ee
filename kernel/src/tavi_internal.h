// Hooks shared by the stand-in's units: the call record and fault injection (test_support.cpp),
// the errors the kernel raises most (errors.cpp) and entity deletion (entity.cpp). The history's
// hooks are in history.h.
#pragma once

#include <initializer_list>
#include <new>
#include <string>

class ENTITY;

namespace tavi_internal {

// Appends a call to the record when recording is on; cheap when it is off.
void record(const char* name, const void* object = nullptr,
            std::initializer_list<long long> args = {}, const char* text = "");

// Fault points. Each raises the injected fault when it is due and counts otherwise.
void allocation_point();
void read_point();
void write_point();
// The named kernel call's fault point.
void call_point(const char* name);

// Raise the argument error and the corrupt-file error with a text that says what and where.
[[noreturn]] void raise_argument_error(const std::string& text);
[[noreturn]] void raise_corrupt_file(const std::string& text);

// The kernel's no-storage error for a standard container of the kernel that could not grow;
// `where` names the operation. The error carries no information when there is no storage for it.
[[noreturn]] void raise_no_container_storage(const char* where);

// Runs `work`, reporting a standard container's exhaustion (std::bad_alloc) as the kernel's
// no-storage error, so that callers meet one kind of failure. Every kernel operation that a
// client calls and that may allocate outside tracked memory runs its work through this.
template <typename Work>
auto storage_checked(const char* where, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        raise_no_container_storage(where);
    }
}

// Deletes an entity through its virtual destructor (the kernel alone may).
void delete_entity(ENTITY* entity);

}  // namespace tavi_internal
