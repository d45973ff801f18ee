// A mesh file written through a fixed buffer to a stream, with progress by bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ZEMOMeshFilesCore.h"
#include "numbers.h"

namespace meshfiles::detail {

class ByteOutput {
  public:
    // `items` is the number of elements (vertices and faces) the writer will announce through
    // item_done, from which progress estimates the total of a text file; `exact_total` is the size
    // of a binary file, or 0 when unknown.
    ByteOutput(std::FILE* out, const std::string& name, const Progress& progress,
               std::uint64_t items, std::uint64_t exact_total);

    // Room for `count` bytes (at most kRoomBytes) at the returned pointer; advance() says how many
    // were used.
    char* room(std::size_t count) {
        if (buffer_.size() - used_ < count) {
            flush_buffer();
        }
        return buffer_.data() + used_;
    }
    void advance(char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }

    void bytes(const void* data, std::size_t count);
    void text(std::string_view text) { bytes(text.data(), text.size()); }
    // One number followed by `separator`.
    void number(double value, char separator) {
        char* out = format_double(room(kMaxNumberText + 1), value);
        *out++ = separator;
        advance(out);
    }
    void integer(long long value, char separator) {
        char* out = format_integer(room(kMaxNumberText + 1), value);
        *out++ = separator;
        advance(out);
    }
    // Counts one element written, for progress.
    void item_done() { ++items_done_; }

    // Writes out what is buffered and flushes the stream; a file_error when the stream failed.
    void finish();

    static constexpr std::size_t kRoomBytes = 256;

  private:
    void flush_buffer();
    [[noreturn]] void fail_writing() const;

    std::FILE* out_;
    std::string name_;
    const Progress& progress_;
    std::uint64_t items_;
    std::uint64_t exact_total_;
    std::uint64_t items_done_ = 0;
    std::uint64_t written_ = 0;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

}  // namespace meshfiles::detail
