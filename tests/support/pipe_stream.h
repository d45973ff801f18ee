// A stream that cannot seek, for tests of readers that must not rely on seeking.
#pragma once

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pipe_stream_detail {
// The system's pipe calls; what the stream is made of is the same on both.
#if defined(_WIN32)
inline int make_pipe(int ends[2]) {
    return _pipe(ends, 1 << 16, _O_BINARY);
}
inline bool write_all(int end, const std::string& bytes) {
    return _write(end, bytes.data(), static_cast<unsigned>(bytes.size())) ==
           static_cast<int>(bytes.size());
}
inline void close_end(int end) {
    _close(end);
}
inline FILE* reading_stream(int end) {
    return _fdopen(end, "rb");
}
#else
inline int make_pipe(int ends[2]) {
    return pipe(ends);
}
inline bool write_all(int end, const std::string& bytes) {
    return write(end, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}
inline void close_end(int end) {
    close(end);
}
inline FILE* reading_stream(int end) {
    return fdopen(end, "rb");
}
#endif
}  // namespace pipe_stream_detail

// The read end of a pipe that holds `bytes` (at most 64 KiB) and is closed for writing; null when
// the pipe cannot be made or filled. The caller closes it with fclose.
inline FILE* pipe_holding(const std::string& bytes) {
    using namespace pipe_stream_detail;
    int ends[2];
    if (make_pipe(ends) != 0) {
        return nullptr;
    }
    const bool filled = write_all(ends[1], bytes);
    close_end(ends[1]);
    if (!filled) {
        close_end(ends[0]);
        return nullptr;
    }
    return reading_stream(ends[0]);
}
