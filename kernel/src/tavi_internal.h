// Hooks shared by the stand-in's units: the call record and fault injection of the test support,
// the errors the kernel raises most (errors.cpp) and entity deletion (entity.cpp). The history's
// hooks are in history.h.
#pragma once

#include <initializer_list>
#include <new>
#include <string>

#include "tavi_inspect.h"

class ENTITY;

namespace tavi_internal {

// The hooks of the test support, null in applications (hooks.cpp).
extern const tavi_test::kernel_hooks* installed_hooks;

// Appends a call to the record of the test support, when it is installed.
inline void record(const char* name, const void* object = nullptr,
                   std::initializer_list<long long> args = {}, const char* text = "") {
    if (installed_hooks != nullptr) {
        installed_hooks->record(name, object, args, text);
    }
}

// Fault points. Each raises the injected fault of the test support when it is due.
inline void allocation_point() {
    if (installed_hooks != nullptr) {
        installed_hooks->allocation_point();
    }
}
inline void read_point() {
    if (installed_hooks != nullptr) {
        installed_hooks->read_point();
    }
}
inline void write_point() {
    if (installed_hooks != nullptr) {
        installed_hooks->write_point();
    }
}
// The named kernel call's fault point.
inline void call_point(const char* name) {
    if (installed_hooks != nullptr) {
        installed_hooks->call_point(name);
    }
}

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
