// The save-file writer: values encoded into a buffer that is drained to the stream, large text
// arrays formatted on the worker pool, large binary arrays written straight from the caller.
#include "file_writer.h"

#include <cstdint>
#include <cstring>

#include "save_encoding.h"
#include "tavi_internal.h"
#include "text_numbers.h"

namespace tavi_internal {

namespace {

// Must be no smaller than the longest identifier or number, because append and write_text_number
// drain once and then assume the value fits.
constexpr std::size_t buffer_size = 1 << 20;
// Arrays larger than this go from the caller's memory to the stream without the buffer.
constexpr std::size_t direct_transfer = 1 << 16;

// Runs before anything is written, so a refused identifier leaves the file as it was. Null counts
// as empty. A space cannot be allowed inside, as write_id ends a text identifier with one.
void check_id(const char* id) {
    const std::size_t length = id != nullptr ? std::strlen(id) : 0;
    if (length == 0 || length > static_cast<std::size_t>(TAVI_MAX_ID_LENGTH)) {
        raise_argument_error("a save-file identifier must have 1 to " +
                             std::to_string(TAVI_MAX_ID_LENGTH) + " characters");
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (!is_id_character(static_cast<unsigned char>(id[i]))) {
            raise_argument_error(std::string("save-file identifier '") + id +
                                 "' holds a space or a control character");
        }
    }
}

}  // namespace

file_writer::file_writer(FILE* stream, TaviFileMode mode)
    : stream_(stream),
      mode_(mode),
      buffer_(save_buffer(buffer_size, "the save-file writer's buffer")) {}

void file_writer::write_int(int value) {
    if (mode_ == TAVI_FILE_TEXT) {
        write_text_number(value);
    } else {
        // Binary integers are stored as four bytes in little-endian order, whatever the host's
        // order is.
        const std::int32_t bytes = little_endian(static_cast<std::int32_t>(value));
        append(&bytes, sizeof(bytes));
    }
}

void file_writer::write_real(double value) {
    if (mode_ == TAVI_FILE_TEXT) {
        write_text_number(value);
    } else {
        const double bytes = little_endian(value);
        append(&bytes, sizeof(bytes));
    }
}

// In binary the length goes first and no terminator follows: "body" takes 4 + 4 bytes. In text it
// becomes "body" and a space.
void file_writer::write_id(const char* id) {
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

void file_writer::write_ints(const int* values, long long count) {
    write_array(values, count);
}

void file_writer::write_reals(const double* values, long long count) {
    write_array(values, count);
}

void file_writer::end_line() {
    if (mode_ == TAVI_FILE_TEXT) {
        append("\n", 1);
    }
}

// Drains first, since fflush knows only the bytes already handed to the stream.
void file_writer::flush() {
    drain();
    if (std::fflush(stream_) != 0) {
        raise_io("flushing the save file failed at byte " + std::to_string(written_));
    }
}

// Counts the buffered bytes too: 1048576 written and 12 waiting gives byte 1048588.
std::string file_writer::position() const {
    return byte_position(written_ + static_cast<long long>(used_));
}

// Formats straight into the buffer, so room for the longest possible text is made beforehand.
template <typename T>
void file_writer::write_text_number(T value) {
    constexpr std::size_t longest = tavi_text::longest_text<T>;
    if (used_ + longest > buffer_size) {
        drain();
    }
    used_ = static_cast<std::size_t>(tavi_text::format_value(buffer_.get() + used_, value) -
                                     buffer_.get());
}

// Picks one of three ways: large text arrays are formatted in shared pieces, large binary arrays
// on a little-endian host go out directly, and the rest pass through the buffer value by value.
template <typename T>
void file_writer::write_array(const T* values, long long count) {
    if (count <= 0) {
        return;
    }
    if (mode_ == TAVI_FILE_TEXT && tavi_text::worth_sharing(count)) {
        // The pieces bypass the buffer, so earlier values still waiting there must go out first to
        // keep the file's order.
        drain();
        tavi_text::format_shared(
            values, count, [this](const char* text, std::size_t length) { put(text, length); });
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
    // The limit is in bytes: 16383 integers make 65532 and are buffered, 16384 make 65536 and go
    // directly.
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
    // As above, the buffered values precede the array in the file.
    drain();
    put(values, bytes);
}

// Needs length <= buffer_size; larger blocks have to go through put.
void file_writer::append(const void* bytes, std::size_t length) {
    if (used_ + length > buffer_size) {
        drain();
    }
    std::memcpy(buffer_.get() + used_, bytes, length);
    used_ += length;
}

void file_writer::drain() {
    put(buffer_.get(), used_);
    used_ = 0;
}

// The count advances only after a complete write, so the error names the byte where the failed
// block began.
void file_writer::put(const void* bytes, std::size_t length) {
    if (length == 0) {
        return;
    }
    if (std::fwrite(bytes, 1, length, stream_) != length) {
        raise_io("writing the save file failed at byte " + std::to_string(written_));
    }
    written_ += static_cast<long long>(length);
}

}  // namespace tavi_internal

// The caller owns the returned writer; the stream is not closed by it.
SaveFileWriter* tavi_open_writer(FILE* stream, TaviFileMode mode) {
    return new tavi_internal::file_writer(stream, mode);
}
