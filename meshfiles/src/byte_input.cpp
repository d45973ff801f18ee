// Reading a mesh file through a fixed buffer: refilling it, lines for the text formats, and
// errors that name the file and the line or byte where something is wrong.
#include "byte_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace meshfiles::detail {

namespace {

#if defined(_WIN32)
// The C runtime reads in text mode unless told otherwise, which would cut a binary file short at
// its first 0x1A byte and fold its CR LF pairs; its stat sizes are 32-bit unless asked for 64.
using file_status = struct _stat64;
int open_for_reading(const std::string& path) {
    // _O_NOINHERIT keeps the descriptor out of child processes, as O_CLOEXEC does in the POSIX
    // branch.
    return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int status_of(int descriptor, file_status& status) {
    return _fstat64(descriptor, &status);
}
bool is_directory(const std::string& path) {
    file_status status;
    return _stat64(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}
// The C runtime has no positioned read: the position is moved there and back, which is safe as
// one ByteInput reads its descriptor from one thread.
long long read_at(int descriptor, char* to, std::size_t count, std::uint64_t at) {
    // Sequential reads through read_next continue from the descriptor's own position, so it is
    // noted here and put back after the read.
    const long long position = _lseeki64(descriptor, 0, SEEK_CUR);
    if (position < 0 || _lseeki64(descriptor, static_cast<long long>(at), SEEK_SET) < 0) {
        return -1;
    }
    const int got = _read(descriptor, to, static_cast<unsigned>(count));
    // The seek back may overwrite errno, and read_some_at looks at it to tell EINTR from a real
    // failure.
    const int error = errno;
    if (_lseeki64(descriptor, position, SEEK_SET) < 0) {
        return -1;
    }
    errno = error;
    return got;
}
long long read_next(int descriptor, char* to, std::size_t count) {
    // _read takes an unsigned count but returns an int, so one call is held to 1 GiB. A larger
    // request comes back short, which the callers' loops make up for.
    constexpr std::size_t kLargestRead = std::size_t(1) << 30;
    return _read(descriptor, to, static_cast<unsigned>(std::min(count, kLargestRead)));
}
#else
using file_status = struct stat;
int open_for_reading(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}
int status_of(int descriptor, file_status& status) {
    return fstat(descriptor, &status);
}
bool is_directory(const std::string& path) {
    file_status status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}
long long read_at(int descriptor, char* to, std::size_t count, std::uint64_t at) {
    // pread leaves the descriptor's position alone, so it neither disturbs read_next nor other
    // threads reading at the same time.
    return pread(descriptor, to, count, static_cast<off_t>(at));
}
long long read_next(int descriptor, char* to, std::size_t count) {
    return read(descriptor, to, count);
}
#endif

}  // namespace

// Only a reference to `progress` is kept, so the caller's object must outlive this one.
ByteInput::ByteInput(const std::string& path, const Progress& progress)
    : name_(path), progress_(progress) {
    descriptor_ = open_for_reading(path);
    if (descriptor_ < 0) {
        // Windows refuses to open a directory at all, where POSIX opens it and fstat tells.
        const int error = errno;
        // This check calls stat, which can change errno, hence the copy taken before it.
        if (is_directory(path)) {
            throw file_error("cannot read " + path + ": it is a directory", EISDIR);
        }
        throw file_error("cannot read " + path + ": " + std::strerror(error), error);
    }
    file_status status;
    if (status_of(descriptor_, status) != 0) {
        const int error = errno;
        // The destructor does not run when a constructor throws, so each failure after opening
        // closes the descriptor itself. errno is copied first because close may change it.
        close(descriptor_);
        throw file_error("cannot read " + path + ": " + std::strerror(error), error);
    }
    if (!S_ISREG(status.st_mode)) {
        close(descriptor_);
        const bool directory = S_ISDIR(status.st_mode);
        throw file_error("cannot read " + path + ": " +
                             (directory ? "it is a directory" : "it is not a regular file"),
                         directory ? EISDIR : 0);
    }
    // The size taken here decides where the file ends for refill, remaining and progress. It is
    // lowered later if a sequential read meets the end sooner.
    size_ = static_cast<std::uint64_t>(status.st_size);
    buffer_.resize(kBufferBytes);
}

ByteInput::~ByteInput() {
    close(descriptor_);
}

// While reading in sequence, the descriptor stands at buffer_offset_ + filled_, just behind the
// buffered bytes. Unconsumed bytes move to the front, so pointers and views handed out earlier no
// longer hold afterwards.
bool ByteInput::refill() {
    // The sum is the file offset just behind the buffered bytes. With 1000 bytes buffered from
    // offset 0 of a 1000-byte file, it is 1000 whatever position_ is, and no read is made.
    if (offset() + (filled_ - position_) >= size_) {
        return false;
    }
    const std::size_t kept = filled_ - position_;
    if (position_ > 0) {
        // The two ranges may overlap, which memmove allows and memcpy does not.
        std::memmove(buffer_.data(), buffer_.data() + position_, kept);
        buffer_offset_ += position_;
        position_ = 0;
        filled_ = kept;
    }
    // Still full after the move means that nothing in the buffer has been consumed, as with a long
    // line. It doubles from 1 MiB and reaches the 64 MiB limit after six doublings.
    if (filled_ == buffer_.size()) {
        if (buffer_.size() >= kMaxLineBytes) {
            return false;
        }
        buffer_.resize(std::min(buffer_.size() * 2, kMaxLineBytes));
    }
    long long count;
    do {
        count = read_next(descriptor_, buffer_.data() + filled_, buffer_.size() - filled_);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        fail_at_byte(buffer_offset_ + filled_, std::strerror(errno));
    }
    if (count == 0) {
        // The file shrank while being read.
        size_ = buffer_offset_ + filled_;
        return false;
    }
    filled_ += static_cast<std::size_t>(count);
    if (progress_) {
        progress_(buffer_offset_ + filled_, size_);
    }
    return true;
}

// One read may return fewer bytes than asked for, so this repeats until it has `count` or a read
// returns 0. No member is changed, which lets several threads call it where read_at allows that.
std::size_t ByteInput::read_some_at(std::uint64_t at, char* out, std::size_t count) const {
    std::size_t got = 0;
    while (got < count) {
        const long long part = read_at(descriptor_, out + got, count - got, at + got);
        if (part < 0 && errno == EINTR) {
            continue;
        }
        if (part < 0) {
            fail_at_byte(at + got, std::strerror(errno));
        }
        if (part == 0) {
            break;
        }
        got += static_cast<std::size_t>(part);
    }
    return got;
}

std::string ByteInput::peek(std::uint64_t at, std::size_t count) {
    std::string bytes(count, '\0');
    // The string is cut to what was read: asking for 8 bytes at offset 5 of a 9-byte file gives 4.
    bytes.resize(read_some_at(at, bytes.data(), count));
    return bytes;
}

void ByteInput::read_exactly_at(std::uint64_t at, void* out, std::size_t count,
                                const char* what) const {
    const std::size_t got = read_some_at(at, static_cast<char*>(out), count);
    if (got < count) {
        // The byte named is where the data stopped: 30 of 50 bytes read from offset 84 gives byte
        // 114.
        fail_at_byte(at + got, std::string("the file ends in the middle of ") + what);
    }
}

void ByteInput::take_into(std::string& out, std::size_t count, const char* what) {
    // For 100 bytes with 30 left in the buffer, 30 are copied from it and 70 are read straight
    // into `out`. What `out` held before stays in front.
    const std::size_t buffered = std::min(count, filled_ - position_);
    out.append(buffer_.data() + position_, buffered);
    position_ += buffered;
    if (buffered == count) {
        return;
    }
    const std::size_t had = out.size();
    out.resize(had + (count - buffered));
    std::size_t got = 0;
    while (had + got < out.size()) {
        const long long part =
            read_next(descriptor_, out.data() + had + got, out.size() - had - got);
        if (part < 0 && errno == EINTR) {
            continue;
        }
        if (part < 0) {
            fail_at_byte(offset() + got, std::strerror(errno));
        }
        if (part == 0) {
            // The file shrank while being read.
            size_ = offset() + got;
            fail_at_byte(size_, std::string("the file ends in the middle of ") + what);
        }
        got += static_cast<std::size_t>(part);
    }
    // The buffer is empty: it begins where the file's next byte is.
    buffer_offset_ += filled_ + got;
    // Both become 0 only after filled_ has been added to buffer_offset_, so offset() again equals
    // the descriptor's position.
    position_ = filled_ = 0;
    if (progress_) {
        progress_(offset(), size_);
    }
}

void ByteInput::skip_to_end() {
    // The descriptor itself is not moved. With offset() equal to size_, refill returns false
    // before it reads.
    buffer_offset_ = size_;
    position_ = filled_ = 0;
}

void ByteInput::fill_at_least(std::size_t count, const char* what) {
    // With `count` at most kBufferBytes, the move to the front in refill makes enough room, so the
    // buffer need not grow. One refill may bring too little, hence the loop.
    while (filled_ - position_ < count) {
        if (!refill()) {
            fail_at_byte(offset(), std::string("the file ends in the middle of ") + what);
        }
    }
}

bool ByteInput::next_line(std::string_view& line) {
    std::size_t searched = position_;
    for (;;) {
        const char* begin = buffer_.data() + searched;
        const void* end_of_line = std::memchr(begin, '\n', filled_ - searched);
        if (end_of_line != nullptr) {
            const std::size_t end =
                static_cast<std::size_t>(static_cast<const char*>(end_of_line) - buffer_.data());
            std::size_t length = end - position_;
            line = std::string_view(buffer_.data() + position_, length);
            position_ = end + 1;
            break;
        }
        // Kept as a distance from position_, since refill may shift the bytes. With position_ 900
        // and filled_ 1000, the search resumes at 100 after the shift, so no byte is searched
        // twice.
        const std::size_t searched_from_start = filled_ - position_;
        if (!refill()) {
            if (filled_ - position_ == buffer_.size()) {
                ++line_number_;
                fail_at_line("a line longer than " + std::to_string(kMaxLineBytes >> 20) + " MiB");
            }
            // Nothing follows the last line end, so a file holding "a\n" gives one line and not an
            // empty second one.
            if (position_ == filled_) {
                return false;
            }
            line = std::string_view(buffer_.data() + position_, filled_ - position_);
            position_ = filled_;
            break;
        }
        searched = position_ + searched_from_start;
    }
    // This also applies to a last line that has no "\n". Only one "\r" is removed.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    ++line_number_;
    if (line_number_ == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") {
        line.remove_prefix(3);  // UTF-8's byte-order mark
    }
    return true;
}

void ByteInput::fail_at_line(const std::string& what) const {
    fail_at_line(line_number_, what);
}

void ByteInput::fail_at_line(long long line, const std::string& what) const {
    throw file_error(name_ + ": line " + std::to_string(line) + ": " + what);
}

void ByteInput::fail_at_byte(std::uint64_t at, const std::string& what) const {
    throw file_error(name_ + ": byte " + std::to_string(at) + ": " + what);
}

void ByteInput::fail(const std::string& what) const {
    throw file_error(name_ + ": " + what);
}

void ByteInput::report_done() const {
    // size_ may have been lowered during reading, so the callback gets the same figure for done
    // and total.
    report_progress(size_);
}

void ByteInput::report_progress(std::uint64_t done) const {
    if (progress_) {
        progress_(done, size_);
    }
}

namespace {

// The length of the well-formed UTF-8 sequence at `at` when it encodes a printable character beyond
// ASCII (not a C1 control, a surrogate or an overlong form); 0 otherwise.
std::size_t printable_utf8_length(std::string_view text, std::size_t at) {
    // The lead byte sets the length and narrows the second byte's range. C0 and C1 could only
    // start overlong forms and F5 upwards would pass U+10FFFF, so they keep length 0.
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        // C2 80 to C2 9F are the C1 controls, so printable characters start at C2 A0.
        low = lead == 0xC2 ? 0xA0 : low;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // A second byte below A0 after E0 would be an overlong form; above 9F after ED it would be
        // a surrogate.
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 90 begins U+10000, the first character that needs four bytes, and F4 8F ends the
        // range at U+10FFFF.
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    }
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    for (std::size_t next = 1; next < length; ++next) {
        const unsigned char byte = static_cast<unsigned char>(text[at + next]);
        if (byte < (next == 1 ? low : 0x80) || byte > (next == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string escaped(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            // Doubling the backslash keeps a literal \x1b in the file distinct from an escaped
            // control byte.
            text += byte == '\\' ? "\\\\" : std::string(1, static_cast<char>(byte));
            ++at;
            continue;
        }
        const std::size_t length = printable_utf8_length(bytes, at);
        if (length > 0) {
            text.append(bytes.substr(at, length));
            at += length;
            continue;
        }
        static const char kDigits[] = "0123456789abcdef";
        text += "\\x";
        // High digit first: byte 0x1B gives 1 and then b, so \x1b.
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
        // Only one byte is passed over, so what follows a broken sequence is judged afresh: E2 28
        // becomes \xe2 and then "(".
        ++at;
    }
    return text;
}

std::string quoted(std::string_view token) {
    constexpr std::size_t kLongest = 40;
    // The limit counts bytes before escaping, so 40 bytes can become 160 characters. A character
    // split by the cut appears as \xNN.
    if (token.size() > kLongest) {
        return "'" + escaped(token.substr(0, kLongest)) + "...'";
    }
    return "'" + escaped(token) + "'";
}

}  // namespace meshfiles::detail
