// How many threads the kernel's save-file layer may use to encode and decode large arrays.
//
// Threads. Saving and restoring stay calls of one thread, as everything in the kernel; inside a
// call, large arrays of values are formatted, parsed and read by a small pool of worker threads
// that the kernel starts on first need and joins when it is unloaded. The file's bytes and the
// values read back are the same for every number of threads. The mesh library itself starts no
// thread.
//
// The number: the last tavi_set_file_threads(n) with n >= 1; otherwise the environment variable
// TAVI_FILE_THREADS when it holds a whole number >= 1; otherwise the processor count the system
// reports, at most 8. 1 means no worker threads: every array is encoded on the calling thread.
// Either way the number is at most TAVI_MAX_FILE_THREADS: larger values are taken as that. A
// variable that is not a whole number is ignored, and one that is ignored or clamped is reported
// once on standard error.
//
// Streams that cannot seek (pipes) are copied to a temporary file before they are read, so that
// every count in them can be checked against what they hold; the copy is bounded (below).
#pragma once

#include "tavi_export.h"

// The most threads a save or restore uses.
constexpr int TAVI_MAX_FILE_THREADS = 64;

// Sets the number of threads, the caller's included; 0 (or less) puts back the default above,
// more than TAVI_MAX_FILE_THREADS sets that. Takes effect at the next array large enough to share
// out. Call it between saves and restores only.
VORTAVIDS_API void tavi_set_file_threads(int threads);
// The number of threads that the next large array will be shared out to.
VORTAVIDS_API int tavi_file_threads();

// The most bytes that a restore copies from a stream that cannot seek; past it the restore fails
// with the I/O error (TAVI_SAVE_FILE_IO). The last tavi_set_pipe_spool_limit(n) with n >= 1;
// otherwise the environment variable TAVI_PIPE_SPOOL_LIMIT (a whole number of bytes, which may end
// in K, M or G); otherwise 4 GiB. 0 (or less) puts back the default. A restore that recognises no
// save file in a stream's first bytes copies only those.
VORTAVIDS_API void tavi_set_pipe_spool_limit(long long bytes);
VORTAVIDS_API long long tavi_pipe_spool_limit();
