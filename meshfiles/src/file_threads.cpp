// The mesh-file readers' thread setting, shared with the kernel's file threads.
#include "file_threads.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

namespace meshfiles::detail {

namespace {

constexpr int kMostDefaultThreads = 8;

// The whole decimal number `text` holds, saturated; false for anything else.
bool parse_whole_number(const char* text, long long& value) {
    if (*text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    if (errno == ERANGE) {
        value = LLONG_MAX;
    }
    return *end == '\0';
}

}  // namespace

int file_thread_count() {
    const int processors =
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMostDefaultThreads);
    const char* text = std::getenv("TAVI_FILE_THREADS");
    long long value = 0;
    if (text == nullptr || !parse_whole_number(text, value) || value < 1) {
        return processors;
    }
    return static_cast<int>(std::min<long long>(value, kMaxFileThreads));
}

}  // namespace meshfiles::detail
