// How many threads the mesh-file readers use: the kernel's rule for its file threads.
#pragma once

namespace meshfiles::detail {

// The most threads a job may have, as the kernel's file threads.
constexpr int kMaxFileThreads = 64;

// The number of threads, the caller's included: the environment variable TAVI_FILE_THREADS (a
// whole decimal number, at most kMaxFileThreads; 0, anything below or anything else asks for the
// default), else the processor count, at most 8. Read at every call, so that one process may
// change it between files. The kernel reports a value it ignores or clamps; this does not repeat it.
int file_thread_count();

}  // namespace meshfiles::detail
