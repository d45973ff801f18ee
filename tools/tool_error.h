// How the tool reports failure. Every failure travels as the kernel's tavi_exception carrying one
// line of text that names the file and what is wrong; the command line prints that line and picks
// the exit status from the error number.
#pragma once

#include <string>

#include "tavi_api.h"
#include "tavi_errors.h"

// The command line was wrong: unknown option value, unknown extension, missing argument.
[[noreturn]] void fail_usage(const std::string& text);
// The work failed: unreadable or corrupt input, a model that does not restore, an output that
// cannot be written.
[[noreturn]] void fail_work(const std::string& text);

// The text an exception carries, else the kernel's text for its number.
std::string error_text(const tavi_exception& error);
// The text of a failed outcome: its error information when present, else the kernel's text for
// its number.
std::string outcome_text(const outcome& result);
// Raises fail_work with "`context`: <outcome text>" when `result` failed.
void require_ok(const outcome& result, const std::string& context);
