/*
 * Draws a one-line bar on standard error and wipes it when the object is destroyed. A call to
 * update() passes three gates before it draws: the terminal test made once in the constructor, a
 * count of work that spares reading the clock, and then the time since the start and since the
 * last drawing.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;
// Reading the clock on every update of fine-grained work would cost more than the work: the
// clock is read at most this many times over the whole.
constexpr long long kClockReadings = 500;

}  // namespace

Progress::Progress(std::string label, long long total)
    : label_(std::move(label)),
      total_(total),
      terminal_(total > 0 && isatty(STDERR_FILENO) == 1),
      drawn_(false),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_),
      next_check_(0) {}

Progress::~Progress() {
    clear();
}

void Progress::update(long long done) {
    if (!terminal_ || (done < next_check_ && done < total_)) {
        return;
    }
    // With a total of 1,000,000 the clock is next read 2,000 units on; totals below 500 step by 1,
    // since the division gives 0.
    next_check_ = done + std::max(1LL, total_ / kClockReadings);
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < kQuietStart || (drawn_ && now - last_draw_ < kRedrawInterval)) {
        return;
    }
    last_draw_ = now;
    draw(done);
}

void Progress::draw(long long done) {
    const double fraction = done <= 0        ? 0.0
                            : done >= total_ ? 1.0
                                             : static_cast<double>(done) / total_;
    // Rounds down: half the work fills 15 of the 30 cells.
    const int filled = static_cast<int>(fraction * kBarWidth);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) {
        bar[i] = i < filled ? '#' : '-';
    }
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar, static_cast<int>(fraction * 100));
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::clear() {
    if (drawn_) {
        // Returns to the first column and erases to the end of the line, so later messages start
        // on an empty line.
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        drawn_ = false;
    }
}
