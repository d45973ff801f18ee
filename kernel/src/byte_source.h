// The bytes of a save file being read: a buffer over the stream (or over a temporary copy of a
// stream that cannot tell how much it holds), how many bytes have been consumed, and how many the
// stream held when reading began. It knows nothing of tokens or encodings.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace tavi_internal {

class byte_source {
  public:
    // Whether the first bytes of a stream could begin what is read from it; asked of a stream
    // that cannot tell its size before it is copied whole.
    using head_check = std::function<bool(const char* bytes, std::size_t length)>;

    // `capacity`: the buffer's size; `first_fill`: what the first refill asks for, doubling with
    // each refill up to the capacity. A stream that cannot tell its size is copied to a temporary
    // file, up to tavi_pipe_spool_limit() bytes; when its first bytes fail `could_begin`, only
    // they are copied, enough for the reader to say what it found.
    byte_source(FILE* stream, std::size_t capacity, std::size_t first_fill,
                const head_check& could_begin = {});
    // Leaves a seekable stream right after what was read, as if the reader had read it value by
    // value: a stream may hold more than one save.
    ~byte_source();
    byte_source(const byte_source&) = delete;
    byte_source& operator=(const byte_source&) = delete;

    // The buffered and unread bytes are data()[begin(), end()).
    const char* data() const { return buffer_.get(); }
    std::size_t begin() const { return begin_; }
    std::size_t end() const { return end_; }
    std::size_t capacity() const { return capacity_; }
    // Consumes the buffered bytes up to `next`.
    void advance_to(std::size_t next) {
        consumed_ += static_cast<long long>(next - begin_);
        begin_ = next;
    }
    long long consumed() const { return consumed_; }
    // The bytes the file held when reading began, from where the reader started; -1 when the
    // stream could not tell.
    long long remaining() const { return remaining_; }
    // Whether the stream has nothing more to give beyond the buffer (after top_up).
    bool at_end() const { return at_end_; }

    // Makes sure the buffer holds unread bytes; false at the end of the file.
    bool refill() { return begin_ < end_ || refill_empty_buffer(); }

    // Copies the next `length` bytes into `into`; `what` names them in the error of a file that
    // ends first.
    void read(void* into, std::size_t length, const char* what) {
        if (end_ - begin_ >= length) {
            std::memcpy(into, buffer_.get() + begin_, length);
            advance_to(begin_ + length);
            return;
        }
        read_across_refills(static_cast<char*>(into), length, what);
    }

    // Moves what is left in the buffer to its front and fills the rest from the stream, on the
    // worker pool's threads when it can.
    void top_up();

  private:
    bool refill_empty_buffer();
    void read_across_refills(char* to, std::size_t length, const char* what);
    void grow_to(std::size_t size);
    void measure_stream();
    void check_readable();
    void spool_to_temporary_file(const head_check& could_begin);
    std::size_t unread() const;
    void read_direct(char* to, std::size_t length, const char* what, long long start);
    // The stream's reads and seeks, through its descriptor when the stream allows it.
    std::size_t read_stream(char* to, std::size_t length);
    bool stream_failed() const;
    bool seek_stream(long long position);

    struct stream_closer {
        void operator()(FILE* stream) const { std::fclose(stream); }
    };

    FILE* stream_;
    std::size_t capacity_;   // of the buffer
    std::size_t fill_;       // what the next refill asks for
    std::size_t allocated_;  // the buffer's size so far, up to its capacity
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<FILE, stream_closer> spooled_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    long long consumed_ = 0;
    long long start_ = 0;  // where the reader began in the stream
    long long remaining_ = -1;
    bool at_end_ = false;  // the stream has nothing more to give
    int descriptor_ = -1;  // read directly, bypassing the stream's buffer; -1 for through it
    bool descriptor_failed_ = false;
};

}  // namespace tavi_internal
