// The progress bar of one run of the tool, on standard error. It shows only when standard error is
// a terminal, so logs and pipes stay free of it; it appears once the work has run for a second (or
// for the seconds the environment variable MESHDS_PROGRESS_DELAY names) and stays, redrawn ten
// times a second by a thread of its own, until the object is destroyed, so that no stretch of the
// work passes in silence. The work is a series of stages ("reading scan.ply", "writing
// part.tavi"), each measured in bytes read or written, or in the units it counts.
//
// Threads: stage() and the notes are for the thread doing the work; update() may come from any
// thread. The bar's thread takes no signal, so handlers run in the working thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ZEMOMeshFiles.h"

class Progress {
  public:
    Progress();
    // Takes the bar off the terminal.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Begins a stage of `total` units (0 when its size is not known yet); the stage's label is
    // also what an interrupting signal names.
    void stage(const std::string& label, std::uint64_t total);
    // Puts `file` in place under `path` and begins the stage that says it is complete: what
    // follows is the tool's own tidying up. The signals that end the tool with a message wait
    // until both are done, so the line they print never calls a complete output unfinished.
    void commit(meshfiles::OutputFile& file, const std::string& path);
    // `done` units of the current stage are finished, of `total` (which may have been estimated
    // and grow). Cheap: two atomic stores.
    void update(std::uint64_t done, std::uint64_t total);

    // update() as a function, for work that reports its own progress (done, total).
    std::function<void(std::uint64_t, std::uint64_t)> callback();

  private:
    void draw_until_stopped(std::chrono::milliseconds delay);
    void draw_locked();

    std::mutex mutex_;  // guards label_, stopping_ and showing_
    std::condition_variable wake_;
    std::string label_;
    bool stopping_ = false;
    bool showing_ = false;  // the delay is over
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
    std::thread drawer_;
};

// Prints a line on standard error above the bar of a Progress that may be showing.
void print_above_progress(const std::string& line);
