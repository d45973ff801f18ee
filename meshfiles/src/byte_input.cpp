// Reading a mesh file through a fixed buffer: refilling it, lines for the text formats, and
// errors that name the file and the line or byte where something is wrong.
#include "byte_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace meshfiles::detail {

ByteInput::ByteInput(const std::string& path, const Progress& progress)
    : name_(path), progress_(progress) {
    descriptor_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) {
        throw file_error("cannot read " + path + ": " + std::strerror(errno));
    }
    struct stat status;
    if (fstat(descriptor_, &status) != 0) {
        const int error = errno;
        close(descriptor_);
        throw file_error("cannot read " + path + ": " + std::strerror(error));
    }
    if (!S_ISREG(status.st_mode)) {
        close(descriptor_);
        throw file_error(
            "cannot read " + path + ": " +
            (S_ISDIR(status.st_mode) ? "it is a directory" : "it is not a regular file"));
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
    buffer_.resize(kBufferBytes);
}

ByteInput::~ByteInput() {
    close(descriptor_);
}

bool ByteInput::refill() {
    if (offset() + (filled_ - position_) >= size_) {
        return false;
    }
    const std::size_t kept = filled_ - position_;
    if (position_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + position_, kept);
        buffer_offset_ += position_;
        position_ = 0;
        filled_ = kept;
    }
    if (filled_ == buffer_.size()) {
        if (buffer_.size() >= kMaxLineBytes) {
            return false;
        }
        buffer_.resize(std::min(buffer_.size() * 2, kMaxLineBytes));
    }
    ssize_t count;
    do {
        count = read(descriptor_, buffer_.data() + filled_, buffer_.size() - filled_);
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

std::size_t ByteInput::read_some_at(std::uint64_t at, char* out, std::size_t count) const {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t part =
            pread(descriptor_, out + got, count - got, static_cast<off_t>(at + got));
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
    bytes.resize(read_some_at(at, bytes.data(), count));
    return bytes;
}

void ByteInput::read_at(std::uint64_t at, void* out, std::size_t count, const char* what) const {
    const std::size_t got = read_some_at(at, static_cast<char*>(out), count);
    if (got < count) {
        fail_at_byte(at + got, std::string("the file ends in the middle of ") + what);
    }
}

void ByteInput::fill_at_least(std::size_t count, const char* what) {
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
        const std::size_t searched_from_start = filled_ - position_;
        if (!refill()) {
            if (filled_ - position_ == buffer_.size()) {
                ++line_number_;
                fail_at_line("a line longer than " + std::to_string(kMaxLineBytes >> 20) + " MiB");
            }
            if (position_ == filled_) {
                return false;
            }
            line = std::string_view(buffer_.data() + position_, filled_ - position_);
            position_ = filled_;
            break;
        }
        searched = position_ + searched_from_start;
    }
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
    throw file_error(name_ + ": line " + std::to_string(line_number_) + ": " + what);
}

void ByteInput::fail_at_byte(std::uint64_t at, const std::string& what) const {
    throw file_error(name_ + ": byte " + std::to_string(at) + ": " + what);
}

void ByteInput::fail(const std::string& what) const {
    throw file_error(name_ + ": " + what);
}

void ByteInput::report_done() const {
    report_progress(size_);
}

void ByteInput::report_progress(std::uint64_t done) const {
    if (progress_) {
        progress_(done, size_);
    }
}

std::string quoted(std::string_view token) {
    constexpr std::size_t kLongest = 40;
    if (token.size() > kLongest) {
        return "'" + std::string(token.substr(0, kLongest)) + "...'";
    }
    return "'" + std::string(token) + "'";
}

}  // namespace meshfiles::detail
