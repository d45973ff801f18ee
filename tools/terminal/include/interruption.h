// What the tool does when a signal stops it. SIGINT, SIGTERM and SIGHUP print one line naming what
// the tool was doing ("meshds: interrupted by SIGINT while writing part.tavi") and end the tool
// with the signal, so that its caller sees the conventional status 128 + the signal's number.
// SIGQUIT and SIGPIPE end it silently as they always do. Before any of them ends the tool, the
// named temporary files of outputs not yet complete are removed (unnamed ones vanish by
// themselves). SIGXFSZ is ignored, so that a file grown past its limit fails as an error that
// names it instead of leaving the tool killed.
//
// On Windows, Ctrl+C, Ctrl+Break and the console closing (or the session ending) print the same
// line ("meshds: interrupted by Ctrl+C while writing part.tavi") and end the tool at once with the
// status of a Ctrl+C (0xC000013A); the temporaries of outputs not yet complete go with it.
#pragma once

#include <cstddef>
#include <string>

// Installs the handlers; called once, before any output is opened.
void install_interruption_handlers();

// What the tool is doing now, for the line a signal prints ("reading scan.ply"). Safe to call
// while a signal may arrive: the handler sees either the old or the new text, whole.
void note_activity(const std::string& activity);
// What note_activity noted last; empty before the first. For the thread doing the work.
std::string noted_activity();

// Writes all of `text` to standard error with write(2), no buffer, no allocation: safe in a signal
// handler and between threads (the progress bar draws with it too).
void write_to_standard_error(const char* text, std::size_t length) noexcept;

// True once a signal has begun to end the tool; nothing more should be drawn on the terminal.
bool interrupted();

// Between these two calls, made in pairs on one thread, an interruption waits: it ends the tool
// when release_interruptions() is called.
void hold_interruptions();
void release_interruptions();

// The calling thread never takes the signals that end the tool (on POSIX, where a signal runs its
// handler on whichever thread takes it).
void keep_interruptions_off_this_thread();

bool standard_error_is_terminal();
