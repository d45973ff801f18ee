// The mesh-file readers' worker threads: how many, by the kernel's rule for its file threads, and
// a job run on that many at once.
#pragma once

#include <functional>

namespace meshfiles::detail {

// The most threads a job may have, as the kernel's file threads.
constexpr int kMaxFileThreads = 64;

// The number of threads, the caller's included: the environment variable TAVI_FILE_THREADS (a
// whole decimal number, at most kMaxFileThreads; 0, anything below or anything else asks for the
// default), else the processor count, at most 8. Read at every call, so that one process may
// change it between files. The kernel reports a value it ignores or clamps; this does not repeat
// it.
int file_thread_count();

// Runs work(0) .. work(threads - 1) at once, work(0) on the calling thread, and returns when all
// have ended. The threads take no signals: those stay with the application's own threads. When
// the system gives fewer threads, the calling thread runs the remaining parts after its own. The
// exception of the lowest-numbered part that threw is rethrown once all have ended.
void run_on_threads(int threads, const std::function<void(int part)>& work);

}  // namespace meshfiles::detail
