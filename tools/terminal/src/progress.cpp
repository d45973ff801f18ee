// The progress bar: drawn on standard error by a thread of its own, ten times a second, once the
// delay is over, and wiped when the work ends or a note is printed above it.
#include "progress.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "interruption.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr double kDefaultDelaySeconds = 1.0;
constexpr std::size_t kBarWidth = 30;

// The bar drawn now, if any; the notes printed above it clear it first. At most one exists.
std::mutex terminal_mutex;
bool bar_on_terminal = false;

std::chrono::milliseconds delay_before_showing() {
    const char* setting = std::getenv("MESHDS_PROGRESS_DELAY");
    double seconds = kDefaultDelaySeconds;
    if (setting != nullptr && *setting != '\0') {
        char* end = nullptr;
        const double value = std::strtod(setting, &end);
        if (*end == '\0' && value >= 0 && value <= 3600) {
            seconds = value;
        }
    }
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

void write_to_terminal(const std::string& text) {
    write_to_standard_error(text.data(), text.size());
}

#if defined(_WIN32)
int terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen)) {
        return 80;
    }
    return screen.srWindow.Right - screen.srWindow.Left + 1;
}

// A Windows console takes the bar's escape sequences once asked to.
void prepare_terminal() {
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(console, &mode)) {
        SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}
#else
int terminal_columns() {
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

void prepare_terminal() {}
#endif

// A frame wider than the terminal would wrap, and the next one would start on the wrong line: a
// long label loses its beginning.
std::string fitted(const std::string& label) {
    const int columns = std::max(terminal_columns(), 1);
    const std::size_t room =
        static_cast<std::size_t>(std::max(columns - static_cast<int>(kBarWidth) - 16, 8));
    return label.size() <= room ? label : "..." + label.substr(label.size() - (room - 3));
}

// "reading scan.ply [#########---------------------]  31%  4 s"; a stage whose size is not known
// shows its label and the time alone.
std::string frame(const std::string& label, std::uint64_t done, std::uint64_t total,
                  long long seconds) {
    std::string text = "\r" + fitted(label);
    if (total > 0) {
        const double fraction = done >= total ? 1.0 : static_cast<double>(done) / total;
        const std::size_t filled = static_cast<std::size_t>(fraction * kBarWidth);
        char percent[16];
        std::snprintf(percent, sizeof percent, "] %3d%%", static_cast<int>(fraction * 100));
        text += " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + percent;
    }
    return text + "  " + std::to_string(seconds) + " s\033[K";
}

// Holds back, on the calling thread, the signals that end the tool with a message (the bar's
// thread and the kernel's file threads never take them): one that arrives meanwhile is delivered
// when this ends.
class InterruptionsHeld {
  public:
    InterruptionsHeld() { hold_interruptions(); }
    ~InterruptionsHeld() { release_interruptions(); }
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;
};

}  // namespace

Progress::Progress() {
    if (standard_error_is_terminal()) {
        prepare_terminal();
        const std::chrono::milliseconds delay = delay_before_showing();
        showing_ = delay.count() == 0;
        drawer_ = std::thread([this, delay] { draw_until_stopped(delay); });
    }
}

Progress::~Progress() {
    if (!drawer_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    drawer_.join();
}

void Progress::stage(const std::string& label, std::uint64_t total) {
    note_activity(label);
    std::lock_guard<std::mutex> lock(mutex_);
    label_ = label;
    done_.store(0);
    total_.store(total);
    // Once the bar shows, a new stage shows at once rather than at the next redraw.
    if (showing_) {
        draw_locked();
    }
}

void Progress::commit(meshfiles::OutputFile& file, const std::string& path) {
    const InterruptionsHeld held;
    file.commit();
    stage("finishing (" + path + " is complete)", 0);
}

void Progress::update(std::uint64_t done, std::uint64_t total) {
    total_.store(total);
    done_.store(done);
}

std::function<void(std::uint64_t, std::uint64_t)> Progress::callback() {
    return [this](std::uint64_t done, std::uint64_t total) { update(done, total); };
}

void Progress::draw_until_stopped(std::chrono::milliseconds delay) {
    keep_interruptions_off_this_thread();
    std::unique_lock<std::mutex> lock(mutex_);
    const auto stopped = [this] { return stopping_; };
    if (!showing_) {
        showing_ = !wake_.wait_for(lock, delay, stopped);
    }
    while (showing_) {
        draw_locked();
        if (wake_.wait_for(lock, kRedrawInterval, stopped)) {
            break;
        }
    }
    std::lock_guard<std::mutex> terminal(terminal_mutex);
    if (bar_on_terminal && !interrupted()) {
        write_to_terminal("\r\033[K");
    }
    bar_on_terminal = false;
}

void Progress::draw_locked() {
    std::lock_guard<std::mutex> terminal(terminal_mutex);
    if (interrupted()) {
        return;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    write_to_terminal(frame(label_, done_.load(), total_.load(),
                            std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
    bar_on_terminal = true;
}

void print_above_progress(const std::string& line) {
    std::lock_guard<std::mutex> terminal(terminal_mutex);
    std::fflush(stdout);
    if (bar_on_terminal) {
        write_to_terminal("\r\033[K");
        bar_on_terminal = false;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}
