// Buffered save-file writers and readers in the text and the binary encoding, and the record
// functions that reach the current file.
#include "tavi_savefile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tavi_errors.h"
#include "tavi_internal.h"
#include "temporary_file.h"

namespace {

constexpr std::size_t buffer_size = 1 << 20;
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

class file_writer : public FileInterface {
  public:
    file_writer(FILE* stream, TaviFileMode mode) : stream_(stream), mode_(mode) {
        buffer_.reserve(buffer_size);
    }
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

    int read_int() override { reading(); }
    double read_real() override { reading(); }
    std::string read_id() override { reading(); }
    void read_ints(int*, long long) override { reading(); }
    void read_reals(double*, long long) override { reading(); }
    void require_room(long long, long long) override { reading(); }

    std::string position() const override {
        return "byte " + std::to_string(written_ + static_cast<long long>(buffer_.size()));
    }

  private:
    [[noreturn]] void reading() const {
        tavi_internal::raise_argument_error("the save file is open for writing");
    }

    template <typename T>
    void write_text_number(T value) {
        char text[32];
        const std::to_chars_result end = std::to_chars(text, text + sizeof(text) - 1, value);
        *end.ptr = ' ';
        append(text, static_cast<std::size_t>(end.ptr - text) + 1);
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
        if (buffer_.size() + length > buffer_size) {
            drain();
        }
        const char* from = static_cast<const char*>(bytes);
        buffer_.insert(buffer_.end(), from, from + length);
    }

    void drain() {
        put(buffer_.data(), buffer_.size());
        buffer_.clear();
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
    std::vector<char> buffer_;
    long long written_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Reading

class file_reader : public FileInterface {
  public:
    file_reader(FILE* stream, TaviFileMode mode)
        : stream_(stream), mode_(mode), buffer_(new char[buffer_size]) {
        measure_stream();
        if (remaining_ < 0) {
            spool_to_temporary_file();
        }
    }
    // Leaves a seekable stream right after what was read, as if the reader had read it value by
    // value: a stream may hold more than one save.
    ~file_reader() override {
        if (spooled_ == nullptr && remaining_ >= 0) {
            seek_to(stream_, start_ + consumed_);
        }
    }

    TaviFileMode mode() const override { return mode_; }

    void write_int(int) override { writing(); }
    void write_real(double) override { writing(); }
    void write_id(const char*) override { writing(); }
    void write_ints(const int*, long long) override { writing(); }
    void write_reals(const double*, long long) override { writing(); }
    void end_line() override { writing(); }
    void flush() override { writing(); }

    int read_int() override {
        if (mode_ == TAVI_FILE_TEXT) {
            return parse_text_int();
        }
        std::int32_t value;
        read_binary(&value, sizeof(value), "an integer");
        return little_endian(value);
    }

    double read_real() override {
        if (mode_ == TAVI_FILE_TEXT) {
            return parse_text_real();
        }
        double value;
        read_binary(&value, sizeof(value), "a real");
        return little_endian(value);
    }

    std::string read_id() override {
        return mode_ == TAVI_FILE_TEXT ? read_text_id() : read_binary_id();
    }

    void read_ints(int* values, long long count) override { read_array(values, count); }

    void read_reals(double* values, long long count) override { read_array(values, count); }

    void require_room(long long reals, long long ints) override {
        if (reals < 0 || ints < 0) {
            tavi_internal::raise_corrupt_file("a record claims a negative number of values at " +
                                              position());
        }
        if (remaining_ < 0) {
            return;
        }
        const long long real_bytes = mode_ == TAVI_FILE_TEXT ? 2 : 8;
        const long long int_bytes = mode_ == TAVI_FILE_TEXT ? 2 : 4;
        const long long left = remaining_ - consumed_;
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
            return text_of(place());
        }
        return "byte " + std::to_string(consumed_);
    }

  private:
    [[noreturn]] void writing() const {
        tavi_internal::raise_argument_error("the save file is open for reading");
    }

    // The bytes left in the stream from here on, when it can tell; -1 otherwise.
    void measure_stream() {
        const long long start = tell(stream_);
        if (start < 0 || !seek_to_end(stream_)) {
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
        for (std::size_t got; (got = std::fread(buffer_.get(), 1, buffer_size, stream_)) > 0;) {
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

    bool refill() {
        if (begin_ < end_) {
            return true;
        }
        begin_ = 0;
        end_ = std::fread(buffer_.get(), 1, buffer_size, stream_);
        if (end_ == 0 && std::ferror(stream_)) {
            raise_io("reading the save file failed at byte " + std::to_string(consumed_));
        }
        return end_ > 0;
    }

    void read_binary(void* into, std::size_t length, const char* what) {
        char* to = static_cast<char*>(into);
        const long long start = consumed_;
        while (length > 0) {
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
            if (length >= direct_transfer) {
                read_direct(to, length, what, start);
                return;
            }
        }
    }

    void read_direct(char* to, std::size_t length, const char* what, long long start) {
        const std::size_t got = std::fread(to, 1, length, stream_);
        consumed_ += static_cast<long long>(got);
        if (got != length) {
            if (std::ferror(stream_)) {
                raise_io("reading the save file failed at byte " + std::to_string(consumed_));
            }
            tavi_internal::raise_corrupt_file(std::string("unexpected end of file at byte ") +
                                              std::to_string(consumed_) + " while reading " + what +
                                              " that starts at byte " + std::to_string(start));
        }
    }

    template <typename T>
    void read_array(T* values, long long count) {
        if (count <= 0) {
            return;
        }
        if (mode_ == TAVI_FILE_TEXT) {
            for (long long i = 0; i < count; ++i) {
                if constexpr (sizeof(T) == 4) {
                    values[i] = parse_text_int();
                } else {
                    values[i] = parse_text_real();
                }
            }
            return;
        }
        read_binary(values, static_cast<std::size_t>(count) * sizeof(T),
                    sizeof(T) == 4 ? "an array of integers" : "an array of reals");
        if (!host_is_little_endian) {
            for (long long i = 0; i < count; ++i) {
                values[i] = little_endian(values[i]);
            }
        }
    }

    // Where a text token starts, kept as numbers: the text is built only when an error needs it.
    struct text_place {
        long long line;
        long long column;
    };

    text_place place() const { return {line_, consumed_ - line_start_ + 1}; }

    static std::string text_of(const text_place& where) {
        return "line " + std::to_string(where.line) + ", column " + std::to_string(where.column);
    }

    // Skips white space, counting lines; false at the end of the file.
    bool skip_white_space() {
        while (refill()) {
            const char* data = buffer_.get();
            while (begin_ < end_) {
                const char c = data[begin_];
                if (c == '\n') {
                    ++begin_;
                    ++consumed_;
                    ++line_;
                    line_start_ = consumed_;
                } else if (c == ' ' || c == '\t' || c == '\r') {
                    ++begin_;
                    ++consumed_;
                } else {
                    return true;
                }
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
        while (refill()) {
            const char* data = buffer_.get();
            std::size_t next = begin_;
            while (next < end_ && is_id_character(static_cast<unsigned char>(data[next]))) {
                if (length == limit) {
                    tavi_internal::raise_corrupt_file(
                        std::string("expected ") + what + " at " + text_of(where) +
                        ", found a token longer than " + std::to_string(limit) + " characters");
                }
                token[length++] = data[next++];
            }
            consumed_ += static_cast<long long>(next - begin_);
            begin_ = next;
            if (next < end_) {
                break;
            }
        }
        if (length == 0) {
            tavi_internal::raise_corrupt_file(
                std::string("expected ") + what + " at " + text_of(where) + ", found the byte " +
                std::to_string(static_cast<unsigned char>(buffer_[begin_])));
        }
        return length;
    }

    static constexpr std::size_t number_limit = 40;

    // The common case, kept small enough to inline into the loops over arrays: one space, then a
    // well-formed number and the byte after it, all in the buffer. The number is parsed where it
    // lies. Nothing changes when this returns false, and the general path takes over.
    template <typename T>
    bool parse_in_place(T& value) {
        const char* data = buffer_.get();
        std::size_t first = begin_;
        if (first < end_ && data[first] == ' ') {
            ++first;
        }
        if (end_ - first <= number_limit) {
            return false;
        }
        const std::from_chars_result parsed = std::from_chars(data + first, data + end_, value);
        const std::size_t length = static_cast<std::size_t>(parsed.ptr - (data + first));
        if (parsed.ec != std::errc() || length > number_limit ||
            is_id_character(static_cast<unsigned char>(*parsed.ptr))) {
            return false;
        }
        const std::size_t next = static_cast<std::size_t>(parsed.ptr - data);
        consumed_ += static_cast<long long>(next - begin_);
        begin_ = next;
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

    int parse_text_int() { return parse_number<int>("an integer"); }
    double parse_text_real() { return parse_number<double>("a real"); }

    std::string read_text_id() {
        char token[TAVI_MAX_ID_LENGTH];
        text_place where{};
        return std::string(token, next_token("an identifier", TAVI_MAX_ID_LENGTH, token, where));
    }

    std::string read_binary_id() {
        const long long start = consumed_;
        const int length = read_int();
        if (length < 1 || length > TAVI_MAX_ID_LENGTH) {
            tavi_internal::raise_corrupt_file("expected an identifier at byte " +
                                              std::to_string(start) + ", found a length of " +
                                              std::to_string(length));
        }
        std::string id(static_cast<std::size_t>(length), '\0');
        read_binary(id.data(), id.size(), "an identifier");
        for (char c : id) {
            if (!is_id_character(static_cast<unsigned char>(c))) {
                tavi_internal::raise_corrupt_file("expected an identifier at byte " +
                                                  std::to_string(start) + ", found a byte " +
                                                  std::to_string(static_cast<unsigned char>(c)));
            }
        }
        return id;
    }

    struct stream_closer {
        void operator()(FILE* stream) const { std::fclose(stream); }
    };

    FILE* stream_;
    TaviFileMode mode_;
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<FILE, stream_closer> spooled_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    long long consumed_ = 0;
    long long start_ = 0;  // where the reader began in the stream
    long long remaining_ = -1;
    long long line_ = 1;
    long long line_start_ = 0;  // consumed_ where the current line began
};

FileInterface* current = nullptr;

FileInterface& resolve(FileInterface* file) {
    if (file != nullptr) {
        return *file;
    }
    if (current == nullptr) {
        sys_error_text(vortavids_kernel_errmod.message_code(TAVI_NO_CURRENT_FILE),
                       "no save file is open for reading or writing");
    }
    return *current;
}

}  // namespace

FileInterface::~FileInterface() = default;

FileInterface* tavi_open_writer(FILE* stream, TaviFileMode mode) {
    return new file_writer(stream, mode);
}

FileInterface* tavi_open_reader(FILE* stream, TaviFileMode mode) {
    return new file_reader(stream, mode);
}

FileInterface* current_file() {
    return current;
}

FileInterface* set_current_file(FileInterface* file) {
    FileInterface* previous = current;
    current = file;
    return previous;
}

void write_id_level(const char* id, int level, FileInterface* file) {
    tavi_internal::write_point();
    FileInterface& to = resolve(file);
    to.write_id(id);
    to.write_int(level);
}

void write_int(int value, FileInterface* file) {
    tavi_internal::write_point();
    resolve(file).write_int(value);
}

void write_real(double value, FileInterface* file) {
    tavi_internal::write_point();
    resolve(file).write_real(value);
}

void write_ints(const int* values, long long count, FileInterface* file) {
    tavi_internal::write_point();
    resolve(file).write_ints(values, count);
}

void write_reals(const double* values, long long count, FileInterface* file) {
    tavi_internal::write_point();
    resolve(file).write_reals(values, count);
}

int read_int(FileInterface* file) {
    tavi_internal::read_point();
    return resolve(file).read_int();
}

double read_real(FileInterface* file) {
    tavi_internal::read_point();
    return resolve(file).read_real();
}

void read_ints(int* values, long long count, FileInterface* file) {
    tavi_internal::read_point();
    resolve(file).read_ints(values, count);
}

void read_reals(double* values, long long count, FileInterface* file) {
    tavi_internal::read_point();
    resolve(file).read_reals(values, count);
}

std::string read_id_level(int& level, FileInterface* file) {
    tavi_internal::read_point();
    FileInterface& from = resolve(file);
    std::string id = from.read_id();
    level = from.read_int();
    return id;
}

void require_read_room(long long reals, long long ints, FileInterface* file) {
    resolve(file).require_room(reals, ints);
}
