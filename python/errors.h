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

#include "ZEMOMeshFiles.h"
#include "tavi_api.h"

class kernel_failure : public std::runtime_error {
  public:
    kernel_failure(int error_number, const std::string& message)
        : std::runtime_error(message), error_number_(error_number) {}
    int error_number() const { return error_number_; }

  private:
    int error_number_;
};

// A file that could not be opened, read, written or put in place, or whose content was refused:
// raised as tavimesh.MeshFileError with `errno` (None where no system call failed), the message and
// the file's name; for an errno that Python gives a class of its own (ENOENT, EACCES, ...) as a
// class that is both, so that `except FileNotFoundError` catches a missing file.
class file_failure : public std::runtime_error {
  public:
    file_failure(int error_code, const std::string& path, const std::string& message)
        : std::runtime_error(message), error_code_(error_code), path_(path) {}
    // 0 where no system call failed.
    int error_code() const { return error_code_; }
    const std::string& path() const { return path_; }

  private:
    int error_code_;
    std::string path_;
};

// What `work` returns; a file_error it throws is thrown on as a file_failure naming `path`.
template <typename Work>
auto naming_file_errors(const std::string& path, Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const meshfiles::file_error& error) {
        throw file_failure(error.error_code(), path, error.what());
    }
}

// A failed outcome's words: its error information's message, or else the kernel's text for its
// number.
std::string failure_message(const outcome& result);

// Throws kernel_failure for a failed outcome: its number, and its error information's message or
// else the kernel's text for the number.
void check(const outcome& result);

// Throws kernel_failure for an entity that the kernel no longer holds as part of the model.
[[noreturn]] void fail_deleted_entity();

// The kernel's number of its argument error.
int argument_error_number();

// Throws kernel_failure for the kernel's argument error with `message`: an argument refused before
// the kernel is called is refused as the kernel would.
[[noreturn]] void fail_argument(const std::string& message);

// Sets the Python error for the C++ exception being handled, as pybind11 sets it for the functions
// it binds: through the module's translators and pybind11's own. For the functions the module
// writes against the CPython API; called in a catch block only.
void raise_handled_exception();

// Defines Error, ArgumentError, DeletedEntityError and MeshFileError in `module` and translates
// kernel_failure and file_failure.
void bind_errors(pybind11::module_& module);
