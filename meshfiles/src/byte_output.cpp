// Writing a mesh file through a fixed buffer to a stream, reporting progress by bytes and failing
// with the file's name when the stream refuses them.
#include "byte_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace meshfiles::detail {

namespace {
constexpr std::size_t kBufferBytes = std::size_t(1) << 20;
}

ByteOutput::ByteOutput(std::FILE* out, const std::string& name, const Progress& progress,
                       std::uint64_t items, std::uint64_t exact_total)
    : out_(out),
      name_(name),
      progress_(progress),
      items_(items),
      exact_total_(exact_total),
      buffer_(kBufferBytes) {}

void ByteOutput::bytes(const void* data, std::size_t count) {
    const char* from = static_cast<const char*>(data);
    while (count > 0) {
        if (used_ == buffer_.size()) {
            flush_buffer();
        }
        const std::size_t part = std::min(count, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, from, part);
        used_ += part;
        from += part;
        count -= part;
    }
}

void ByteOutput::fail_writing() const {
    const int error = errno;
    throw file_error("cannot write " + name_ + ": " + std::strerror(error), error);
}

void ByteOutput::flush_buffer() {
    if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, out_) != used_) {
        fail_writing();
    }
    written_ += used_;
    used_ = 0;
    if (progress_) {
        std::uint64_t total = exact_total_;
        if (total == 0) {
            // Text: the bytes so far, scaled by the share of the elements they hold.
            const std::uint64_t done = std::max<std::uint64_t>(items_done_, 1);
            total = std::max(written_, static_cast<std::uint64_t>(static_cast<double>(written_) *
                                                                  static_cast<double>(items_) /
                                                                  static_cast<double>(done)));
        }
        progress_(written_, std::max(total, written_));
    }
}

void ByteOutput::finish() {
    flush_buffer();
    if (std::fflush(out_) != 0 || std::ferror(out_)) {
        fail_writing();
    }
    if (progress_) {
        progress_(written_, written_);
    }
}

}  // namespace meshfiles::detail
