// Large reads of a save file straight into the memory that will hold the values, parts of them at
// once. Fresh memory costs a page fault per page on first touch, and those faults, not the copy,
// are most of the time a large read takes; threads reading disjoint parts take the faults on
// several cores at once (measured against faulting the pages in bulk first, with
// MADV_POPULATE_WRITE or MAP_POPULATE, which gained a fifth where this gains three quarters).
#pragma once

#include <cstddef>
#include <cstdio>

namespace tavi_internal {

// What read_shared read: `got` bytes from the start, fewer than asked only at the end of the file
// or at a failed read, whose errno is `error` (0 otherwise).
struct shared_read {
    std::size_t got = 0;
    int error = 0;
};

// Reads `length` bytes at byte `offset` of the file behind `stream` into `to`, the worker pool's
// threads each reading its part with pread; the stream's own position and buffer are left as
// they were. False, having read nothing, when the read is too small to share, there is one
// thread, or the stream is not a regular file with a descriptor (a memory stream, a Windows
// stream): the caller then reads through the stream as usual.
bool read_shared(std::FILE* stream, long long offset, char* to, std::size_t length,
                 shared_read& result);

}  // namespace tavi_internal
