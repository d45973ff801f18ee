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

// The read end of a pipe that holds `bytes` (at most 64 KiB) and is closed for writing; null when
// the pipe cannot be made or filled. The caller closes it with fclose.
inline FILE* pipe_holding(const std::string& bytes) {
    int ends[2];
#if defined(_WIN32)
    if (_pipe(ends, 1 << 16, _O_BINARY) != 0) {
        return nullptr;
    }
    const bool filled = _write(ends[1], bytes.data(), static_cast<unsigned>(bytes.size())) ==
                        static_cast<int>(bytes.size());
    _close(ends[1]);
    if (!filled) {
        _close(ends[0]);
        return nullptr;
    }
    return _fdopen(ends[0], "rb");
#else
    if (pipe(ends) != 0) {
        return nullptr;
    }
    const bool filled =
        write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(ends[1]);
    if (!filled) {
        close(ends[0]);
        return nullptr;
    }
    return fdopen(ends[0], "rb");
#endif
}
