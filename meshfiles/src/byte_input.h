// A mesh file read through a fixed buffer: bytes for binary data, lines for text, and errors that
// name the file and the place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZEMOMeshFilesCore.h"

namespace meshfiles::detail {

class ByteInput {
  public:
    // Opens `path`; a file_error when it is not a regular file or cannot be opened.
    ByteInput(const std::string& path, const Progress& progress);
    ~ByteInput();
    ByteInput(const ByteInput&) = delete;
    ByteInput& operator=(const ByteInput&) = delete;

    const std::string& name() const { return name_; }
    std::uint64_t size() const { return size_; }
    // Bytes handed out so far.
    std::uint64_t offset() const { return buffer_offset_ + position_; }
    std::uint64_t remaining() const { return size_ - offset(); }

    // Up to `count` bytes from `at` (absolute), without consuming anything; fewer at the end of the
    // file. For looking at a header before deciding how to read it; `count` is small.
    std::string peek(std::uint64_t at, std::size_t count);
    // Exactly `count` bytes from `at` (absolute) into `out`, apart from what take() hands out; a
    // file_error naming `what` when the file ends first. May be called on several threads at once
    // where kReadsAtOnce holds (Windows reads at a position by moving the file's own).
    void read_exactly_at(std::uint64_t at, void* out, std::size_t count, const char* what) const;
#if defined(_WIN32)
    static constexpr bool kReadsAtOnce = false;
#else
    static constexpr bool kReadsAtOnce = true;
#endif

    // The next `count` bytes (at most kBufferBytes), valid until the next call; a file_error naming
    // `what` when the file ends first.
    const unsigned char* take(std::size_t count, const char* what) {
        if (filled_ - position_ < count) {
            fill_at_least(count, what);
        }
        const char* bytes = buffer_.data() + position_;
        position_ += count;
        return reinterpret_cast<const unsigned char*>(bytes);
    }

    // The same `count` bytes appended to `out`: what the buffer holds of them, then the rest read
    // from the file straight into `out` (large reads of text pass no buffer).
    void take_into(std::string& out, std::size_t count, const char* what);

    // Hands out the rest of the file unread, as take_into would: for a reader that read it by
    // position (read_exactly_at).
    void skip_to_end();

    // The next line without its end ("\n" or "\r\n") and, on the first line, without a UTF-8
    // byte-order mark; false at the end of the file. The view is valid until the next call. A
    // line longer than kMaxLineBytes is refused.
    bool next_line(std::string_view& line);
    // The number of the line next_line returned last, counted from 1.
    long long line_number() const {
        return line_number_;
    }

    // Throws a file_error: "NAME: line N: what", N the line next_line returned last or `line`.
    [[noreturn]] void fail_at_line(const std::string& what) const;
    [[noreturn]] void fail_at_line(long long line, const std::string& what) const;
    // Throws a file_error: "NAME: byte N: what".
    [[noreturn]] void fail_at_byte(std::uint64_t at, const std::string& what) const;
    // Throws a file_error: "NAME: what".
    [[noreturn]] void fail(const std::string& what) const;

    // Tells the progress callback that the whole file has been read.
    void report_done() const;
    // Tells it that `done` bytes of the file's size have been dealt with.
    void report_progress(std::uint64_t done) const;

    static constexpr std::size_t kBufferBytes = std::size_t(1) << 20;
    static constexpr std::size_t kMaxLineBytes = std::size_t(64) << 20;

  private:
    // Keeps the bytes from position_ on and reads more behind them; false at the end of the file.
    bool refill();
    void fill_at_least(std::size_t count, const char* what);
    // Up to `count` bytes from `at`; fewer only at the end of the file.
    std::size_t read_some_at(std::uint64_t at, char* out, std::size_t count) const;

    std::string name_;
    int descriptor_ = -1;
    std::uint64_t size_ = 0;
    const Progress& progress_;
    std::vector<char> buffer_;
    std::size_t position_ = 0;         // next byte to hand out, within buffer_
    std::size_t filled_ = 0;           // bytes of buffer_ that hold file data
    std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
    long long line_number_ = 0;
};

// Bytes of a file as a message may show them: printable ASCII and printable UTF-8 as they are, a
// backslash doubled, and every other byte (control characters, stray or malformed UTF-8) as \xNN,
// so that no byte of a file reaches a terminal as a command.
std::string escaped(std::string_view bytes);
// A quoted token for messages, escaped, and shortened when long: 'abc'.
std::string quoted(std::string_view token);

}  // namespace meshfiles::detail
