// How many threads the kernel's save-file layer may use to encode and decode large arrays.
//
// Threads. Saving and restoring stay calls of one thread, as everything in the kernel; inside a
// call, large arrays of values are formatted, parsed and read by a small pool of worker threads
// that the kernel starts on first need and joins when it is unloaded. The file's bytes and the
// values read back are the same for every number of threads. The mesh library itself starts no
// thread.
//
// The number: the last tavi_set_file_threads(n) with n >= 1; otherwise the environment variable
// TAVI_FILE_THREADS when it holds a number >= 1; otherwise the processor count the system reports
// (at most 16). 1 means no worker threads: every array is encoded on the calling thread.
#pragma once

#include "tavi_export.h"

// Sets the number of threads, the caller's included; 0 puts back the default above. Takes effect
// at the next array large enough to share out. Call it between saves and restores only.
VORTAVIDS_API void tavi_set_file_threads(int threads);
// The number of threads that the next large array will be shared out to.
VORTAVIDS_API int tavi_file_threads();
