// Hooks shared by the stand-in's units: the call record and fault injection (test_support.cpp),
// the errors the kernel raises most (errors.cpp) and entity deletion (entity.cpp). The history's
// hooks are in history.h.
#pragma once

#include <initializer_list>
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

// Deletes an entity through its virtual destructor (the kernel alone may).
void delete_entity(ENTITY* entity);

}  // namespace tavi_internal
