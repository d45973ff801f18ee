// Buffered save-file writers and readers in the text and the binary encoding, and the record
// functions that reach the current file.
#include "tavi_savefile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "shared_read.h"
#include "tavi_errors.h"
#include "tavi_internal.h"
#include "temporary_file.h"
#include "text_numbers.h"

namespace {

// The writer's buffer.
constexpr std::size_t buffer_size = 1 << 20;
// The reader's buffer: large in text, where the worker pool parses a whole buffer at a time;
// small in binary, where large arrays are read straight into place and a small file is read
// without a copy of itself.
constexpr std::size_t text_read_buffer = 4 << 20;
constexpr std::size_t binary_read_buffer = 64 << 10;
// A binary file's refills grow from this to the buffer's size: a small file, or the head of a
// record before its arrays, is read without reading ahead into what goes straight into place.
// Smaller than the stream's own buffer, so that the stream's first read serves the arrays' start
// too.
constexpr std::size_t first_binary_fill = 1 << 10;
// Arrays larger than this go between the caller's memory and the stream without the buffer.
constexpr std::size_t direct_transfer = 1 << 16;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool host_is_little_endian = false;
#else
constexpr bool host_is_little_endian = true;
#endif

template <typename T>
T little_endian(T value) {
    if (!host_is_little_endian) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i) {
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
        }
        std::memcpy(&value, bytes, sizeof(T));
    }
    return value;
}

[[noreturn]] void raise_io(const std::string& text) {
    sys_error_text(vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_IO),
                   text + ": " + std::strerror(errno));
}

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

// "byte N", built in place: readers ask for their position before every record and identifier,
// in case an error needs it.
std::string byte_position(long long offset) {
    char text[32] = "byte ";
    char* const end = std::to_chars(text + 5, text + sizeof(text), offset).ptr;
    return std::string(text, static_cast<std::size_t>(end - text));
}

bool is_id_character(unsigned char c) {
    return c > ' ' && c < 0x7f;
}

void check_id(const char* id) {
    const std::size_t length = id != nullptr ? std::strlen(id) : 0;
    if (length == 0 || length > static_cast<std::size_t>(TAVI_MAX_ID_LENGTH)) {
        tavi_internal::raise_argument_error("a save-file identifier must have 1 to " +
                                            std::to_string(TAVI_MAX_ID_LENGTH) + " characters");
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (!is_id_character(static_cast<unsigned char>(id[i]))) {
            tavi_internal::raise_argument_error(std::string("save-file identifier '") + id +
                                                "' holds a space or a control character");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

class file_writer : public SaveFileWriter {
  public:
    file_writer(FILE* stream, TaviFileMode mode)
        : stream_(stream), mode_(mode), buffer_(new char[buffer_size]) {}
    ~file_writer() override = default;

    TaviFileMode mode() const override { return mode_; }

    void write_int(int value) override {
        if (mode_ == TAVI_FILE_TEXT) {
            write_text_number(value);
        } else {
            write_binary(little_endian(static_cast<std::int32_t>(value)));
        }
    }

    void write_real(double value) override {
        if (mode_ == TAVI_FILE_TEXT) {
            write_text_number(value);
        } else {
            write_binary(little_endian(value));
        }
    }

    void write_id(const char* id) override {
        check_id(id);
        const std::size_t length = std::strlen(id);
        if (mode_ == TAVI_FILE_TEXT) {
            append(id, length);
            append(" ", 1);
        } else {
            write_int(static_cast<int>(length));
            append(id, length);
        }
    }

    void write_ints(const int* values, long long count) override { write_array(values, count); }

    void write_reals(const double* values, long long count) override { write_array(values, count); }

    void end_line() override {
        if (mode_ == TAVI_FILE_TEXT) {
            append("\n", 1);
        }
    }

    void flush() override {
        drain();
        if (std::fflush(stream_) != 0) {
            raise_io("flushing the save file failed at byte " + std::to_string(written_));
        }
    }

    std::string position() const override {
        return byte_position(written_ + static_cast<long long>(used_));
    }

  private:
    template <typename T>
    void write_text_number(T value) {
        constexpr std::size_t longest = tavi_text::longest_text<T>;
        if (used_ + longest > buffer_size) {
            drain();
        }
        used_ = static_cast<std::size_t>(tavi_text::format_value(buffer_.get() + used_, value) -
                                         buffer_.get());
    }

    template <typename T>
    void write_binary(T value) {
        append(&value, sizeof(T));
    }

    template <typename T>
    void write_array(const T* values, long long count) {
        if (count <= 0) {
            return;
        }
        if (mode_ == TAVI_FILE_TEXT && tavi_text::worth_sharing(count)) {
            drain();
            tavi_text::format_shared(
                values, count, [this](const char* text, std::size_t length) { put(text, length); });
            return;
        }
        const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
        if (mode_ == TAVI_FILE_TEXT || !host_is_little_endian || bytes < direct_transfer) {
            for (long long i = 0; i < count; ++i) {
                if constexpr (sizeof(T) == 4) {
                    write_int(values[i]);
                } else {
                    write_real(values[i]);
                }
            }
            return;
        }
        drain();
        put(values, bytes);
    }

    void append(const void* bytes, std::size_t length) {
        if (used_ + length > buffer_size) {
            drain();
        }
        std::memcpy(buffer_.get() + used_, bytes, length);
        used_ += length;
    }

    void drain() {
        put(buffer_.get(), used_);
        used_ = 0;
    }

    void put(const void* bytes, std::size_t length) {
        if (length == 0) {
            return;
        }
        if (std::fwrite(bytes, 1, length, stream_) != length) {
            raise_io("writing the save file failed at byte " + std::to_string(written_));
        }
        written_ += static_cast<long long>(length);
    }

    FILE* stream_;
    TaviFileMode mode_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    long long written_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Reading

// The bytes of a save file being read: a buffer over the stream (or over a temporary copy of a
// stream that cannot tell how much it holds), how many bytes have been consumed, and how many the
// stream held when reading began. It knows nothing of tokens or encodings.
class byte_source {
  public:
    byte_source(FILE* stream, std::size_t capacity, std::size_t first_fill)
        : stream_(stream),
          capacity_(capacity),
          fill_(first_fill),
          allocated_(first_fill),
          buffer_(new char[first_fill]) {
        measure_stream();
        if (remaining_ < 0) {
            spool_to_temporary_file();
        }
    }
    // Leaves a seekable stream right after what was read, as if the reader had read it value by
    // value: a stream may hold more than one save. The stream stands right after what the buffer
    // holds, so only a buffer that holds unread bytes needs a seek back.
    ~byte_source() {
        if (spooled_ == nullptr && remaining_ >= 0 && begin_ != end_) {
            seek_to(stream_, start_ + consumed_);
        }
    }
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
    bool refill() {
        if (begin_ < end_) {
            return true;
        }
        begin_ = 0;
        end_ = 0;
        const std::size_t wanted = std::min(fill_, unread());
        if (wanted == 0) {
            return false;
        }
        grow_to(wanted);
        end_ = std::fread(buffer_.get(), 1, wanted, stream_);
        if (end_ == 0 && std::ferror(stream_)) {
            raise_io("reading the save file failed at byte " + std::to_string(consumed_));
        }
        fill_ = std::min(capacity_, 2 * fill_);
        return end_ > 0;
    }

    // Copies the next `length` bytes into `into`; `what` names them in the error of a file that
    // ends first.
    void read(void* into, std::size_t length, const char* what) {
        char* to = static_cast<char*>(into);
        const long long start = consumed_;
        while (length > 0) {
            if (begin_ == end_ && length >= direct_transfer) {
                read_direct(to, length, what, start);
                return;
            }
            if (!refill()) {
                tavi_internal::raise_corrupt_file(
                    std::string("unexpected end of file at byte ") + std::to_string(consumed_) +
                    " while reading " + what + " that starts at byte " + std::to_string(start));
            }
            const std::size_t part = std::min(length, end_ - begin_);
            std::memcpy(to, buffer_.get() + begin_, part);
            begin_ += part;
            consumed_ += static_cast<long long>(part);
            to += part;
            length -= part;
        }
    }

    // Moves what is left in the buffer to its front and fills the rest from the stream, on the
    // worker pool's threads when it can.
    void top_up() {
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
        tavi_internal::shared_read shared;
        if (remaining_ >= 0 &&
            tavi_internal::read_shared(stream_, offset, buffer_.get() + end_, room, shared)) {
            end_ += shared.got;
            if (shared.error != 0) {
                errno = shared.error;
                raise_io("reading the save file failed at byte " + std::to_string(consumed_));
            }
            if (!seek_to(stream_, offset + static_cast<long long>(shared.got))) {
                raise_io("reading the save file failed at byte " + std::to_string(consumed_));
            }
            at_end_ = shared.got < room || unread() == 0;
            return;
        }
        for (std::size_t wanted; (wanted = std::min(capacity_ - end_, unread())) > 0;) {
            const std::size_t got = std::fread(buffer_.get() + end_, 1, wanted, stream_);
            if (got == 0) {
                if (std::ferror(stream_)) {
                    raise_io("reading the save file failed at byte " + std::to_string(consumed_));
                }
                at_end_ = true;
                break;
            }
            end_ += got;
        }
        at_end_ = at_end_ || unread() == 0;
    }

  private:
    // Makes the buffer hold at least `size` (<= capacity) bytes, keeping what it holds. The buffer
    // grows with the refills, so that a small file costs no allocation of the whole capacity.
    void grow_to(std::size_t size) {
        if (size <= allocated_) {
            return;
        }
        std::unique_ptr<char[]> larger(new char[capacity_]);
        std::memcpy(larger.get(), buffer_.get(), end_);
        buffer_ = std::move(larger);
        allocated_ = capacity_;
    }

    // The bytes left in the stream from here on, when it can tell; -1 otherwise. The size of a
    // regular file is asked of the system, which costs no seek.
    void measure_stream() {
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
    void spool_to_temporary_file() {
        spooled_.reset(tavi_internal::open_temporary_file());
        if (spooled_ == nullptr) {
            raise_io("making a temporary copy of the save stream failed");
        }
        grow_to(capacity_);
        for (std::size_t got; (got = std::fread(buffer_.get(), 1, capacity_, stream_)) > 0;) {
            if (std::fwrite(buffer_.get(), 1, got, spooled_.get()) != got) {
                raise_io("making a temporary copy of the save stream failed");
            }
        }
        if (std::ferror(stream_)) {
            raise_io("reading the save file failed");
        }
        std::rewind(spooled_.get());
        stream_ = spooled_.get();
        measure_stream();
    }

    // The bytes the stream still holds after what the buffer holds; the most a size_t holds when
    // the stream cannot tell. Reads never ask for more, so the stream is never left at its end.
    std::size_t unread() const {
        if (remaining_ < 0) {
            return static_cast<std::size_t>(-1);
        }
        return static_cast<std::size_t>(remaining_ - consumed_) - (end_ - begin_);
    }

    void read_direct(char* to, std::size_t length, const char* what, long long start) {
        const long long offset = start_ + consumed_;
        tavi_internal::shared_read shared;
        const bool was_shared =
            remaining_ >= 0 && tavi_internal::read_shared(stream_, offset, to, length, shared);
        const std::size_t got = was_shared ? shared.got : std::fread(to, 1, length, stream_);
        consumed_ += static_cast<long long>(got);
        if (was_shared && !seek_to(stream_, start_ + consumed_)) {
            raise_io("reading the save file failed at byte " + std::to_string(consumed_));
        }
        if (got != length) {
            if (was_shared ? shared.error != 0 : std::ferror(stream_) != 0) {
                if (was_shared) {
                    errno = shared.error;
                }
                raise_io("reading the save file failed at byte " + std::to_string(consumed_));
            }
            tavi_internal::raise_corrupt_file(std::string("unexpected end of file at byte ") +
                                              std::to_string(consumed_) + " while reading " + what +
                                              " that starts at byte " + std::to_string(start));
        }
    }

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
};

// The text encoding's tokens, read off a byte source: numbers and identifiers separated by white
// space, with the line and column at which each starts for error texts.
class token_reader {
  public:
    explicit token_reader(byte_source& bytes) : bytes_(bytes) {}

    int read_int() { return parse_number<int>("an integer"); }
    double read_real() { return parse_number<double>("a real"); }

    std::string read_id() {
        char token[TAVI_MAX_ID_LENGTH];
        text_place where{};
        return std::string(token, next_token("an identifier", TAVI_MAX_ID_LENGTH, token, where));
    }

    template <typename T>
    void read_array(T* values, long long count) {
        long long done = read_shared(values, count);
        for (; done < count; ++done) {
            values[done] = parse_number<T>(sizeof(T) == 4 ? "an integer" : "a real");
        }
    }

    std::string position() const { return text_of(place()); }

  private:
    // Reads values off whole buffers of text at once on the worker pool, as long as the text is
    // plainly numbers; returns how many it read. The rest, and any error, is left to the reader
    // of single values, which then reports it as ever.
    template <typename T>
    long long read_shared(T* values, long long count) {
        long long done = 0;
        while (tavi_text::worth_parsing_in_bulk(count - done)) {
            const std::size_t length = whole_tokens_in_buffer();
            if (length == 0) {
                break;
            }
            const std::optional<tavi_text::parsed_text> parsed = tavi_text::parse_shared(
                bytes_.data() + bytes_.begin(), length, values + done, count - done);
            if (!parsed || parsed->values == 0) {
                break;
            }
            if (parsed->line_start != tavi_text::parsed_text::npos) {
                line_start_ = bytes_.consumed() + static_cast<long long>(parsed->line_start);
            }
            line_ += parsed->lines;
            bytes_.advance_to(bytes_.begin() + parsed->end);
            done += parsed->values;
        }
        return done;
    }

    // Fills the buffer when it is less than half full and gives the length of the text in it up
    // to its last white space (all of it at the end of the file), so that no token is cut.
    std::size_t whole_tokens_in_buffer() {
        if (bytes_.end() - bytes_.begin() < bytes_.capacity() / 2 && !bytes_.at_end()) {
            bytes_.top_up();
        }
        if (bytes_.at_end()) {
            return bytes_.end() - bytes_.begin();
        }
        std::size_t cut = bytes_.end();
        while (cut > bytes_.begin() && !tavi_text::is_space(bytes_.data()[cut - 1])) {
            --cut;
        }
        return cut - bytes_.begin();
    }

    // Where a token starts, kept as numbers: the text is built only when an error needs it.
    struct text_place {
        long long line;
        long long column;
    };

    text_place place() const { return {line_, bytes_.consumed() - line_start_ + 1}; }

    static std::string text_of(const text_place& where) {
        return "line " + std::to_string(where.line) + ", column " + std::to_string(where.column);
    }

    // Skips white space, counting lines; false at the end of the file.
    bool skip_white_space() {
        while (bytes_.refill()) {
            const char* data = bytes_.data();
            std::size_t next = bytes_.begin();
            const std::size_t end = bytes_.end();
            for (; next < end; ++next) {
                const char c = data[next];
                if (c == '\n') {
                    ++line_;
                    line_start_ =
                        bytes_.consumed() + static_cast<long long>(next + 1 - bytes_.begin());
                } else if (c != ' ' && c != '\t' && c != '\r') {
                    break;
                }
            }
            bytes_.advance_to(next);
            if (next < end) {
                return true;
            }
        }
        return false;
    }

    // Copies the next white-space-separated token, at most `limit` (<= TAVI_MAX_ID_LENGTH)
    // characters long, into `token` and returns its length; `where` receives the place at which
    // it starts.
    std::size_t next_token(const char* what, std::size_t limit, char* token, text_place& where) {
        const bool found = skip_white_space();
        where = place();
        if (!found) {
            tavi_internal::raise_corrupt_file(std::string("unexpected end of file at ") +
                                              text_of(where) + ": expected " + what);
        }
        std::size_t length = 0;
        while (bytes_.refill()) {
            const char* data = bytes_.data();
            std::size_t next = bytes_.begin();
            while (next < bytes_.end() && is_id_character(static_cast<unsigned char>(data[next]))) {
                if (length == limit) {
                    tavi_internal::raise_corrupt_file(
                        std::string("expected ") + what + " at " + text_of(where) +
                        ", found a token longer than " + std::to_string(limit) + " characters");
                }
                token[length++] = data[next++];
            }
            const bool token_ended = next < bytes_.end();
            bytes_.advance_to(next);
            if (token_ended) {
                break;
            }
        }
        if (length == 0) {
            tavi_internal::raise_corrupt_file(
                std::string("expected ") + what + " at " + text_of(where) + ", found the byte " +
                std::to_string(static_cast<unsigned char>(bytes_.data()[bytes_.begin()])));
        }
        return length;
    }

    static constexpr std::size_t number_limit = tavi_text::longest_number;

    // The common case, kept small enough to inline into the loops over arrays: one space, then a
    // well-formed number and the byte after it, all in the buffer. The number is parsed where it
    // lies. Nothing changes when this returns false, and the general path takes over.
    template <typename T>
    bool parse_in_place(T& value) {
        const char* data = bytes_.data();
        const std::size_t end = bytes_.end();
        std::size_t first = bytes_.begin();
        if (first < end && data[first] == ' ') {
            ++first;
        }
        if (end - first <= number_limit) {
            return false;
        }
        const std::from_chars_result parsed = std::from_chars(data + first, data + end, value);
        const std::size_t length = static_cast<std::size_t>(parsed.ptr - (data + first));
        if (parsed.ec != std::errc() || length > number_limit ||
            is_id_character(static_cast<unsigned char>(*parsed.ptr))) {
            return false;
        }
        bytes_.advance_to(static_cast<std::size_t>(parsed.ptr - data));
        return true;
    }

    // Every other case, errors included: the token is taken whole, as next_token sees it.
    template <typename T>
    [[gnu::noinline]] T parse_token(const char* what) {
        char token[TAVI_MAX_ID_LENGTH];
        text_place where{};
        const std::size_t length = next_token(what, number_limit, token, where);
        T value{};
        const std::from_chars_result parsed = std::from_chars(token, token + length, value);
        if (parsed.ec != std::errc() || parsed.ptr != token + length) {
            tavi_internal::raise_corrupt_file(std::string("expected ") + what + " at " +
                                              text_of(where) + ", found '" +
                                              std::string(token, length) + "'");
        }
        return value;
    }

    template <typename T>
    T parse_number(const char* what) {
        T value{};
        return parse_in_place(value) ? value : parse_token<T>(what);
    }

    byte_source& bytes_;
    long long line_ = 1;
    long long line_start_ = 0;  // consumed bytes where the current line began
};

// A save file open for reading: its bytes, the text tokens over them, and the binary encoding.
class file_reader : public SaveFileReader {
  public:
    file_reader(FILE* stream, TaviFileMode mode)
        : mode_(mode),
          bytes_(stream, mode == TAVI_FILE_TEXT ? text_read_buffer : binary_read_buffer,
                 mode == TAVI_FILE_TEXT ? text_read_buffer : first_binary_fill),
          tokens_(bytes_) {}

    TaviFileMode mode() const override { return mode_; }

    int read_int() override {
        if (mode_ == TAVI_FILE_TEXT) {
            return tokens_.read_int();
        }
        std::int32_t value;
        bytes_.read(&value, sizeof(value), "an integer");
        return little_endian(value);
    }

    double read_real() override {
        if (mode_ == TAVI_FILE_TEXT) {
            return tokens_.read_real();
        }
        double value;
        bytes_.read(&value, sizeof(value), "a real");
        return little_endian(value);
    }

    std::string read_id() override {
        return mode_ == TAVI_FILE_TEXT ? tokens_.read_id() : read_binary_id();
    }

    void read_ints(int* values, long long count) override { read_array(values, count); }

    void read_reals(double* values, long long count) override { read_array(values, count); }

    void require_room(long long reals, long long ints) override {
        if (reals < 0 || ints < 0) {
            tavi_internal::raise_corrupt_file("a record claims a negative number of values at " +
                                              position());
        }
        if (bytes_.remaining() < 0) {
            return;
        }
        const long long real_bytes = mode_ == TAVI_FILE_TEXT ? 2 : 8;
        const long long int_bytes = mode_ == TAVI_FILE_TEXT ? 2 : 4;
        const long long left = bytes_.remaining() - bytes_.consumed();
        const bool fits =
            reals <= left / real_bytes && ints <= (left - reals * real_bytes) / int_bytes;
        if (!fits) {
            tavi_internal::raise_corrupt_file(
                "a record claims " + std::to_string(reals) + " reals and " + std::to_string(ints) +
                " integers, but only " + std::to_string(left) + " bytes remain at " + position());
        }
    }

    std::string position() const override {
        if (mode_ == TAVI_FILE_TEXT) {
            return tokens_.position();
        }
        return byte_position(bytes_.consumed());
    }

  private:
    template <typename T>
    void read_array(T* values, long long count) {
        if (count <= 0) {
            return;
        }
        if (mode_ == TAVI_FILE_TEXT) {
            tokens_.read_array(values, count);
            return;
        }
        bytes_.read(values, static_cast<std::size_t>(count) * sizeof(T),
                    sizeof(T) == 4 ? "an array of integers" : "an array of reals");
        if (!host_is_little_endian) {
            for (long long i = 0; i < count; ++i) {
                values[i] = little_endian(values[i]);
            }
        }
    }

    std::string read_binary_id() {
        const long long start = bytes_.consumed();
        const int length = read_int();
        if (length < 1 || length > TAVI_MAX_ID_LENGTH) {
            tavi_internal::raise_corrupt_file("expected an identifier at byte " +
                                              std::to_string(start) + ", found a length of " +
                                              std::to_string(length));
        }
        std::string id(static_cast<std::size_t>(length), '\0');
        bytes_.read(id.data(), id.size(), "an identifier");
        for (char c : id) {
            if (!is_id_character(static_cast<unsigned char>(c))) {
                tavi_internal::raise_corrupt_file("expected an identifier at byte " +
                                                  std::to_string(start) + ", found a byte " +
                                                  std::to_string(static_cast<unsigned char>(c)));
            }
        }
        return id;
    }

    TaviFileMode mode_;
    byte_source bytes_;
    token_reader tokens_;
};

FileInterface& resolve(FileInterface* file) {
    if (file != nullptr) {
        return *file;
    }
    FileInterface* current = current_file();
    if (current == nullptr) {
        sys_error_text(vortavids_kernel_errmod.message_code(TAVI_NO_CURRENT_FILE),
                       "no save file is open for reading or writing");
    }
    return *current;
}

}  // namespace

namespace tavi_internal {

SaveFileWriter& writer_of(FileInterface* file) {
    SaveFileWriter* writer = resolve(file).writer();
    if (writer == nullptr) {
        raise_argument_error("the save file is open for reading");
    }
    return *writer;
}

SaveFileReader& reader_of(FileInterface* file) {
    SaveFileReader* reader = resolve(file).reader();
    if (reader == nullptr) {
        raise_argument_error("the save file is open for writing");
    }
    return *reader;
}

}  // namespace tavi_internal

FileInterface::~FileInterface() = default;

SaveFileWriter* FileInterface::writer() {
    return nullptr;
}

SaveFileReader* FileInterface::reader() {
    return nullptr;
}

SaveFileWriter* SaveFileWriter::writer() {
    return this;
}

SaveFileReader* SaveFileReader::reader() {
    return this;
}

SaveFileWriter* tavi_open_writer(FILE* stream, TaviFileMode mode) {
    return new file_writer(stream, mode);
}

SaveFileReader* tavi_open_reader(FILE* stream, TaviFileMode mode) {
    return new file_reader(stream, mode);
}

void write_id_level(const char* id, int level, FileInterface* file) {
    tavi_internal::write_point();
    SaveFileWriter& to = tavi_internal::writer_of(file);
    to.write_id(id);
    to.write_int(level);
}

void write_int(int value, FileInterface* file) {
    tavi_internal::write_point();
    tavi_internal::writer_of(file).write_int(value);
}

void write_real(double value, FileInterface* file) {
    tavi_internal::write_point();
    tavi_internal::writer_of(file).write_real(value);
}

void write_ints(const int* values, long long count, FileInterface* file) {
    tavi_internal::write_point();
    tavi_internal::writer_of(file).write_ints(values, count);
}

void write_reals(const double* values, long long count, FileInterface* file) {
    tavi_internal::write_point();
    tavi_internal::writer_of(file).write_reals(values, count);
}

int read_int(FileInterface* file) {
    tavi_internal::read_point();
    return tavi_internal::reader_of(file).read_int();
}

double read_real(FileInterface* file) {
    tavi_internal::read_point();
    return tavi_internal::reader_of(file).read_real();
}

void read_ints(int* values, long long count, FileInterface* file) {
    tavi_internal::read_point();
    tavi_internal::reader_of(file).read_ints(values, count);
}

void read_reals(double* values, long long count, FileInterface* file) {
    tavi_internal::read_point();
    tavi_internal::reader_of(file).read_reals(values, count);
}

std::string read_id_level(int& level, FileInterface* file) {
    tavi_internal::read_point();
    SaveFileReader& from = tavi_internal::reader_of(file);
    std::string id = from.read_id();
    level = from.read_int();
    return id;
}

void require_read_room(long long reals, long long ints, FileInterface* file) {
    tavi_internal::reader_of(file).require_room(reals, ints);
}
