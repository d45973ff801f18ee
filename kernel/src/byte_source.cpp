// The save-file reader's bytes: the stream measured, a pipe spooled, refills that grow, large
// reads straight into place on the worker pool.
#include "byte_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif

#include "environment_setting.h"
#include "save_encoding.h"
#include "shared_read.h"
#include "tavi_errors.h"
#include "tavi_file_threads.h"
#include "tavi_internal.h"
#include "temporary_file.h"

namespace tavi_internal {

namespace {

// Arrays larger than this go from the stream to the caller's memory without the buffer.
constexpr std::size_t direct_transfer = 1 << 16;

// Positions in streams larger than 2 GiB.
long long tell(FILE* stream) {
#if defined(_WIN32)
    return _ftelli64(stream);
#else
    return static_cast<long long>(ftello(stream));
#endif
}

bool seek_to(FILE* stream, long long position) {
#if defined(_WIN32)
    return _fseeki64(stream, position, SEEK_SET) == 0;
#else
    return fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

bool seek_to_end(FILE* stream) {
#if defined(_WIN32)
    return _fseeki64(stream, 0, SEEK_END) == 0;
#else
    return fseeko(stream, 0, SEEK_END) == 0;
#endif
}

// The size of the regular file behind a stream; -1 for anything else (a pipe, a memory stream).
long long regular_file_size(FILE* stream) {
#if defined(_WIN32)
    static_cast<void>(stream);
    return -1;
#else
    struct stat status {};
    const int descriptor = fileno(stream);
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return static_cast<long long>(status.st_size);
#endif
}

// The descriptor of a stream that has buffered nothing yet and knows no position of its own, so
// that reading its descriptor directly leaves the stream as valid as reading through it would: what
// it reads next comes from where the descriptor stands. Such a read skips the stream's buffer,
// which would otherwise be allocated (measuring the file once more) and copied through. -1 for any
// other stream, or where the stream's state cannot be told.
int untouched_descriptor(FILE* stream) {
#if defined(__GLIBC__)
    const bool untouched = stream->_IO_buf_base == nullptr &&
                           stream->_IO_read_ptr == stream->_IO_read_end && stream->_offset == -1 &&
                           __freadable(stream) != 0;
    return untouched ? fileno(stream) : -1;
#else
    static_cast<void>(stream);
    return -1;
#endif
}

[[noreturn]] void raise_spool_limit(long long limit) {
    sys_error_text(vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_IO),
                   "the save stream cannot seek and holds more than " + std::to_string(limit) +
                       " bytes, the most that is copied from such a stream "
                       "(TAVI_PIPE_SPOOL_LIMIT or tavi_set_pipe_spool_limit raise it)");
}

constexpr long long default_spool_limit = 4LL << 30;

std::atomic<long long> chosen_spool_limit{0};

}  // namespace

byte_source::byte_source(FILE* stream, std::size_t capacity, std::size_t first_fill,
                         const head_check& could_begin)
    : stream_(stream),
      capacity_(capacity),
      fill_(first_fill),
      allocated_(first_fill),
      buffer_(save_buffer(first_fill, "the save-file reader's buffer")) {
    measure_stream();
    if (remaining_ < 0) {
        spool_to_temporary_file(could_begin);
    } else if (remaining_ == 0) {
        check_readable();
    } else {
        descriptor_ = untouched_descriptor(stream_);
    }
}

// The stream stands right after what the buffer holds, so only a buffer that holds unread bytes
// needs a seek back.
byte_source::~byte_source() {
    if (spooled_ == nullptr && remaining_ >= 0 && begin_ != end_) {
        seek_stream(start_ + consumed_);
    }
}

bool byte_source::refill_empty_buffer() {
    begin_ = 0;
    end_ = 0;
    const std::size_t wanted = std::min(fill_, unread());
    if (wanted == 0) {
        return false;
    }
    grow_to(wanted);
    end_ = read_stream(buffer_.get(), wanted);
    if (end_ == 0 && stream_failed()) {
        raise_io("reading the save file failed at byte " + std::to_string(consumed_));
    }
    fill_ = std::min(capacity_, 2 * fill_);
    return end_ > 0;
}

void byte_source::read_across_refills(char* to, std::size_t length, const char* what) {
    const long long start = consumed_;
    while (length > 0) {
        if (begin_ == end_ && length >= direct_transfer) {
            read_direct(to, length, what, start);
            return;
        }
        if (!refill()) {
            raise_corrupt_file(std::string("unexpected end of file at byte ") +
                               std::to_string(consumed_) + " while reading " + what +
                               " that starts at byte " + std::to_string(start));
        }
        const std::size_t part = std::min(length, end_ - begin_);
        std::memcpy(to, buffer_.get() + begin_, part);
        begin_ += part;
        consumed_ += static_cast<long long>(part);
        to += part;
        length -= part;
    }
}

void byte_source::top_up() {
    grow_to(capacity_);
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    const std::size_t room = std::min(capacity_ - end_, unread());
    if (room == 0) {
        at_end_ = true;
        return;
    }
    const long long offset = start_ + consumed_ + static_cast<long long>(end_);
    shared_read shared;
    if (remaining_ >= 0 && read_shared(stream_, offset, buffer_.get() + end_, room, shared)) {
        end_ += shared.got;
        if (shared.error != 0) {
            errno = shared.error;
            raise_io("reading the save file failed at byte " + std::to_string(consumed_));
        }
        if (!seek_stream(offset + static_cast<long long>(shared.got))) {
            raise_io("reading the save file failed at byte " + std::to_string(consumed_));
        }
        at_end_ = shared.got < room || unread() == 0;
        return;
    }
    for (std::size_t wanted; (wanted = std::min(capacity_ - end_, unread())) > 0;) {
        const std::size_t got = read_stream(buffer_.get() + end_, wanted);
        if (got == 0) {
            if (stream_failed()) {
                raise_io("reading the save file failed at byte " + std::to_string(consumed_));
            }
            at_end_ = true;
            break;
        }
        end_ += got;
    }
    at_end_ = at_end_ || unread() == 0;
}

// The buffer grows with the refills, so that a small file costs no allocation of the whole
// capacity.
void byte_source::grow_to(std::size_t size) {
    if (size <= allocated_) {
        return;
    }
    std::unique_ptr<char[]> larger = save_buffer(capacity_, "the save-file reader's buffer");
    std::memcpy(larger.get(), buffer_.get(), end_);
    buffer_ = std::move(larger);
    allocated_ = capacity_;
}

// A stream with nothing left to read may be one that cannot be read at all (opened for writing
// only): that is an I/O error, not the end of a file. One character is tried, and put back. Some C
// libraries refuse such a read without marking the stream: neither at its end nor in error.
void byte_source::check_readable() {
    errno = 0;
    const int c = std::fgetc(stream_);
    if (c == EOF) {
        if (std::ferror(stream_) || !std::feof(stream_)) {
            if (errno == 0) {
                errno = EBADF;
            }
            raise_io("reading the save file failed at byte 0");
        }
        std::clearerr(stream_);
        return;
    }
    std::ungetc(c, stream_);
}

// The size of a regular file is asked of the system, which costs no seek.
void byte_source::measure_stream() {
    const long long start = tell(stream_);
    if (start < 0) {
        return;
    }
    const long long size = regular_file_size(stream_);
    if (size >= start) {
        start_ = start;
        remaining_ = size - start;
        return;
    }
    if (!seek_to_end(stream_)) {
        return;
    }
    const long long end = tell(stream_);
    if (end >= start && seek_to(stream_, start)) {
        start_ = start;
        remaining_ = end - start;
    }
}

// A stream that cannot tell how much it holds (a pipe) is first copied to a temporary file, so
// that every count read off it can still be checked against what remains.
void byte_source::spool_to_temporary_file(const head_check& could_begin) {
    spooled_.reset(open_temporary_file());
    if (spooled_ == nullptr) {
        raise_io("making a temporary copy of the save stream failed");
    }
    grow_to(capacity_);
    const long long limit = tavi_pipe_spool_limit();
    long long copied = 0;
    for (std::size_t got; (got = std::fread(buffer_.get(), 1, capacity_, stream_)) > 0;) {
        const bool first = copied == 0;
        copied += static_cast<long long>(got);
        if (copied > limit) {
            raise_spool_limit(limit);
        }
        if (std::fwrite(buffer_.get(), 1, got, spooled_.get()) != got) {
            raise_io("making a temporary copy of the save stream failed");
        }
        if (first && could_begin && !could_begin(buffer_.get(), got)) {
            break;
        }
    }
    if (std::ferror(stream_)) {
        raise_io("reading the save file failed");
    }
    std::rewind(spooled_.get());
    stream_ = spooled_.get();
    measure_stream();
}

// The most a size_t holds when the stream cannot tell. Reads never ask for more than this, so the
// stream is never left at its end.
std::size_t byte_source::unread() const {
    if (remaining_ < 0) {
        return static_cast<std::size_t>(-1);
    }
    return static_cast<std::size_t>(remaining_ - consumed_) - (end_ - begin_);
}

void byte_source::read_direct(char* to, std::size_t length, const char* what, long long start) {
    const long long offset = start_ + consumed_;
    shared_read shared;
    const bool was_shared = remaining_ >= 0 && read_shared(stream_, offset, to, length, shared);
    const std::size_t got = was_shared ? shared.got : read_stream(to, length);
    consumed_ += static_cast<long long>(got);
    if (was_shared && !seek_stream(start_ + consumed_)) {
        raise_io("reading the save file failed at byte " + std::to_string(consumed_));
    }
    if (got != length) {
        if (was_shared ? shared.error != 0 : stream_failed()) {
            if (was_shared) {
                errno = shared.error;
            }
            raise_io("reading the save file failed at byte " + std::to_string(consumed_));
        }
        raise_corrupt_file(std::string("unexpected end of file at byte ") +
                           std::to_string(consumed_) + " while reading " + what +
                           " that starts at byte " + std::to_string(start));
    }
}

// Like fread: whole, or up to the end of the file or a failure.
std::size_t byte_source::read_stream(char* to, std::size_t length) {
#if !defined(_WIN32)
    if (descriptor_ >= 0) {
        std::size_t got = 0;
        while (got < length) {
            const ssize_t part = ::read(descriptor_, to + got, length - got);
            if (part > 0) {
                got += static_cast<std::size_t>(part);
            } else if (part == 0 || errno != EINTR) {
                descriptor_failed_ = part < 0;
                break;
            }
        }
        return got;
    }
#endif
    return std::fread(to, 1, length, stream_);
}

bool byte_source::stream_failed() const {
    return descriptor_ >= 0 ? descriptor_failed_ : std::ferror(stream_) != 0;
}

bool byte_source::seek_stream(long long position) {
#if !defined(_WIN32)
    if (descriptor_ >= 0) {
        return lseek(descriptor_, static_cast<off_t>(position), SEEK_SET) ==
               static_cast<off_t>(position);
    }
#endif
    return seek_to(stream_, position);
}

}  // namespace tavi_internal

void tavi_set_pipe_spool_limit(long long bytes) {
    tavi_internal::chosen_spool_limit.store(bytes > 0 ? bytes : 0);
}

long long tavi_pipe_spool_limit() {
    const long long chosen = tavi_internal::chosen_spool_limit.load();
    if (chosen > 0) {
        return chosen;
    }
    return tavi_internal::environment_setting("TAVI_PIPE_SPOOL_LIMIT", {1, LLONG_MAX, true},
                                              tavi_internal::default_spool_limit);
}
