// The signal handlers of the tool: one line naming the interrupted activity, the pending
// temporary files removed, and the tool ended with the signal; only async-signal-safe calls. On
// Windows the console's events (Ctrl+C, Ctrl+Break, the console closing) take the signals' part.
#include "interruption.h"

#if defined(_WIN32)
#include <windows.h>

#include <io.h>

#include <mutex>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "ZEMOMeshFiles.h"

namespace {

// The activity lives in fixed storage a handler may read: two buffers, the one in use named by an
// atomic index, so that a handler never reads a buffer half-written.
constexpr std::size_t kActivitySize = 4096;
char activity_buffers[2][kActivitySize];
std::atomic<int> current_activity{-1};
std::atomic<bool> stopping{false};
bool stderr_is_terminal = false;

void write_text(const char* text) {
    write_to_standard_error(text, std::strlen(text));
}

// The line that ends the tool: "meshds: interrupted by SIGINT while writing part.tavi".
void report_interruption(const char* cause) {
    if (!stopping.exchange(true)) {
        // A progress bar may be on the line: the message starts on a clean one.
        write_text(stderr_is_terminal ? "\r\033[K" : "");
        write_text("meshds: interrupted by ");
        write_text(cause);
        const int activity = current_activity.load();
        if (activity >= 0) {
            write_text(" while ");
            write_text(activity_buffers[activity]);
        }
        write_text("\n");
    }
}

#if defined(_WIN32)

// Held while an output is put in place; the console's handler runs on a thread of its own and
// waits for it, so that its line never calls a complete output unfinished.
std::mutex commit_mutex;

const char* console_event_name(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return "Ctrl+C";
        case CTRL_BREAK_EVENT:
            return "Ctrl+Break";
        case CTRL_CLOSE_EVENT:
            return "the console closing";
        default:
            return "the session ending";
    }
}

// The temporaries of outputs not yet complete are marked for deletion, and go when the process
// ends; ending it at once, without the libraries' unloading, leaves nothing half-done behind.
BOOL WINAPI end_on_console_event(DWORD event) {
    const std::lock_guard<std::mutex> held(commit_mutex);
    report_interruption(console_event_name(event));
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

void install_interruption_handlers() {
    stderr_is_terminal = standard_error_is_terminal();
    SetConsoleCtrlHandler(end_on_console_event, TRUE);
}

void hold_interruptions() {
    commit_mutex.lock();
}

void release_interruptions() {
    commit_mutex.unlock();
}

void keep_interruptions_off_this_thread() {}

bool standard_error_is_terminal() {
    return _isatty(_fileno(stderr)) != 0;
}

void write_to_standard_error(const char* text, std::size_t length) noexcept {
    const HANDLE standard_error = GetStdHandle(STD_ERROR_HANDLE);
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(standard_error, text, static_cast<DWORD>(length), &written, nullptr) ||
            written == 0) {
            return;
        }
        text += written;
        length -= written;
    }
}

#else

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

void end_with_signal(int signal_number) {
    meshfiles::OutputFile::remove_pending_temporaries();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Only async-signal-safe calls: write, unlink (through the output files), signal and raise.
void report_and_end(int signal_number) {
    report_interruption(signal_name(signal_number));
    end_with_signal(signal_number);
}

void end_silently(int signal_number) {
    stopping.store(true);
    end_with_signal(signal_number);
}

// The signal mask that hold_interruptions() replaced, on each thread.
thread_local sigset_t mask_before_holding;

}  // namespace

void install_interruption_handlers() {
    stderr_is_terminal = standard_error_is_terminal();
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal_number, report_and_end);
    }
    for (int signal_number : {SIGQUIT, SIGPIPE}) {
        std::signal(signal_number, end_silently);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

void hold_interruptions() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&ending, signal_number);
    }
    pthread_sigmask(SIG_BLOCK, &ending, &mask_before_holding);
}

void release_interruptions() {
    pthread_sigmask(SIG_SETMASK, &mask_before_holding, nullptr);
}

void keep_interruptions_off_this_thread() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

bool standard_error_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

std::string noted_activity() {
    const int activity = current_activity.load();
    return activity >= 0 ? activity_buffers[activity] : "";
}

void write_to_standard_error(const char* text, std::size_t length) noexcept {
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

#endif

void note_activity(const std::string& activity) {
    const int next = current_activity.load() == 0 ? 1 : 0;
    const std::size_t length = std::min(activity.size(), kActivitySize - 1);
    std::memcpy(activity_buffers[next], activity.data(), length);
    activity_buffers[next][length] = '\0';
    current_activity.store(next);
}

bool interrupted() {
    return stopping.load();
}
