// Failed outcomes as Python exceptions.
//
// tavimesh.Error carries the kernel's error number (`error_number`) and message (`message`).
// The kernel's argument error is raised as tavimesh.ArgumentError, which is also a ValueError; the
// use of an entity that has been deleted as tavimesh.DeletedEntityError.
//
// Code that runs without the GIL cannot raise Python exceptions: it throws kernel_failure, which
// the module's translator turns into the matching class once the GIL is held again.
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "tavi_api.h"

class kernel_failure : public std::runtime_error {
  public:
    kernel_failure(int error_number, const std::string& message)
        : std::runtime_error(message), error_number_(error_number) {}
    int error_number() const { return error_number_; }

  private:
    int error_number_;
};

// A file the module could not open, write or rename: raised as the matching OSError.
class file_failure : public std::runtime_error {
  public:
    file_failure(int error_code, const std::string& path)
        : std::runtime_error(path), error_code_(error_code), path_(path) {}
    int error_code() const { return error_code_; }
    const std::string& path() const { return path_; }

  private:
    int error_code_;
    std::string path_;
};

// Throws kernel_failure for a failed outcome: its number, and its error information's message or
// else the kernel's text for the number.
void check(const outcome& result);

// Throws kernel_failure for an entity that the kernel no longer holds as part of the model.
[[noreturn]] void fail_deleted_entity();

// The kernel's number of its argument error.
int argument_error_number();

// Defines Error, ArgumentError and DeletedEntityError in `module` and translates kernel_failure
// and file_failure.
void bind_errors(pybind11::module_& module);
