// How the tool reports failure. Every failure travels as a ToolError carrying one line of text that
// names the file and what is wrong, and the exit status the tool ends with; the command line
// prints the line and exits with the status. Errors of the mesh-file library (file_error) and
// failed kernel outcomes are turned into the same one line.
#pragma once

#include <stdexcept>
#include <string>

#include "tavi_api.h"
#include "tavi_errors.h"

// The exit statuses of the tool. A signal that stops it gives 128 + its number.
constexpr int kExitDone = 0;
constexpr int kExitProblemsFound = 1;
constexpr int kExitFailure = 2;

class ToolError : public std::runtime_error {
  public:
    ToolError(int status, const std::string& text) : std::runtime_error(text), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

// The command line was wrong: unknown option value, unknown extension, an output that is one of the
// inputs, an input that is not a file.
[[noreturn]] void fail_usage(const std::string& text);
// The work failed: unreadable or corrupt input, a model that does not restore, an output that
// cannot be written.
[[noreturn]] void fail_work(const std::string& text);

// The text a kernel exception carries, else the kernel's text for its number.
std::string error_text(const tavi_exception& error);
// The text of a failed outcome: its error information when present, else the kernel's text for
// its number.
std::string outcome_text(const outcome& result);
// Raises fail_work with "`context`: <outcome text>" when `result` failed.
void require_ok(const outcome& result, const std::string& context);
