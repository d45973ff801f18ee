// A temporary file removed when it is closed: the C runtime's tmpfile on POSIX, a file marked for
// deletion on close in the user's temporary folder on Windows.
#include "temporary_file.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#endif

namespace tavi_internal {

#if defined(_WIN32)

// The C runtime's tmpfile makes its file in the root of the current drive, where an ordinary user
// may not write; this one makes it in the user's temporary directory.
FILE* open_temporary_file() {
    wchar_t directory[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(directory, L"tav", 0, path) == 0) {
        errno = EACCES;
        return nullptr;
    }
    // "D": the file is deleted when the last handle to it is closed.
    FILE* file = _wfopen(path, L"w+bD");
    if (file == nullptr) {
        DeleteFileW(path);
    }
    return file;
}

#else

FILE* open_temporary_file() {
    return std::tmpfile();
}

#endif

}  // namespace tavi_internal
