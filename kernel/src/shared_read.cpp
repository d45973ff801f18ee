// Large reads of a save file with several threads.
#include "shared_read.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "worker_pool.h"

namespace tavi_internal {

namespace {

// Below this a read goes through the stream on the calling thread.
constexpr std::size_t least_shared_bytes = 2 << 20;
// Each thread's part is a whole number of these (a multiple of every page size in use), so that
// no two threads fault in the same page.
constexpr std::size_t part_unit = 1 << 20;

}  // namespace

#if defined(_WIN32)

bool read_shared(std::FILE*, long long, char*, std::size_t, shared_read&) {
    return false;
}

#else

namespace {

bool is_regular_file(int descriptor) {
    struct stat status {};
    return descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

// Reads the whole of [to, to + length) unless the file ends or a read fails first.
shared_read read_part(int descriptor, off_t offset, char* to, std::size_t length) {
    shared_read part;
    while (part.got < length) {
        const ssize_t got = pread(descriptor, to + part.got, length - part.got,
                                  offset + static_cast<off_t>(part.got));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            part.error = got < 0 ? errno : 0;
            break;
        }
        part.got += static_cast<std::size_t>(got);
    }
    return part;
}

}  // namespace

bool read_shared(std::FILE* stream, long long offset, char* to, std::size_t length,
                 shared_read& result) {
    // The size first: the thread count may be asked of the environment.
    if (length < least_shared_bytes || offset < 0) {
        return false;
    }
    const int threads = worker_count();
    if (threads <= 1) {
        return false;
    }
    const int descriptor = fileno(stream);
    if (!is_regular_file(descriptor)) {
        return false;
    }
    const std::size_t units = (length + part_unit - 1) / part_unit;
    const std::size_t parts = std::min(static_cast<std::size_t>(threads), units);
    const std::size_t part_length = (units + parts - 1) / parts * part_unit;
    const auto begin_of = [&](std::size_t k) { return std::min(length, k * part_length); };
    std::vector<shared_read> reads(parts);
    run_tasks(threads, parts, [&](std::size_t k) {
        const std::size_t begin = begin_of(k);
        reads[k] = read_part(descriptor, static_cast<off_t>(offset) + static_cast<off_t>(begin),
                             to + begin, begin_of(k + 1) - begin);
    });
    // What was read from the start without a gap: a short part ends it.
    result = shared_read{};
    for (std::size_t k = 0; k < parts; ++k) {
        result.got += reads[k].got;
        if (reads[k].got != begin_of(k + 1) - begin_of(k)) {
            result.error = reads[k].error;
            break;
        }
    }
    return true;
}

#endif

}  // namespace tavi_internal
