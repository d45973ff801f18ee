// The signal handlers of the tool: one line naming the interrupted activity, the pending
// temporary files removed, and the tool ended with the signal; only async-signal-safe calls.
#include "interruption.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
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
    if (!stopping.exchange(true)) {
        // A progress bar may be on the line: the message starts on a clean one.
        write_text(stderr_is_terminal ? "\r\033[K" : "");
        write_text("meshds: interrupted by ");
        write_text(signal_name(signal_number));
        const int activity = current_activity.load();
        if (activity >= 0) {
            write_text(" while ");
            write_text(activity_buffers[activity]);
        }
        write_text("\n");
    }
    end_with_signal(signal_number);
}

void end_silently(int signal_number) {
    stopping.store(true);
    end_with_signal(signal_number);
}

}  // namespace

void install_interruption_handlers() {
    stderr_is_terminal = isatty(STDERR_FILENO) == 1;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal_number, report_and_end);
    }
    for (int signal_number : {SIGQUIT, SIGPIPE}) {
        std::signal(signal_number, end_silently);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

void note_activity(const std::string& activity) {
    const int next = current_activity.load() == 0 ? 1 : 0;
    const std::size_t length = std::min(activity.size(), kActivitySize - 1);
    std::memcpy(activity_buffers[next], activity.data(), length);
    activity_buffers[next][length] = '\0';
    current_activity.store(next);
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

bool interrupted() {
    return stopping.load();
}
