// The save-file reader: each value taken from the text tokens or the binary bytes, and the checks
// that a count read off the file still fits in what the file holds.
#include "file_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "save_encoding.h"
#include "tavi_internal.h"
#include "text_numbers.h"

namespace tavi_internal {

namespace {

// The buffer: large in text, where the worker pool parses a whole buffer at a time; small in
// binary, where large arrays are read straight into place and a small file is read without a
// copy of itself.
constexpr std::size_t text_read_buffer = 4 << 20;
constexpr std::size_t binary_read_buffer = 64 << 10;
// A binary file's refills grow from this to the buffer's size: a small file, or the head of a
// record before its arrays, is read without reading ahead into what goes straight into place.
// Smaller than the stream's own buffer, so that the stream's first read serves the arrays' start
// too.
constexpr std::size_t first_binary_fill = 1 << 10;

bool is_prefix(const std::string& expected, const char* bytes, std::size_t length) {
    return std::memcmp(expected.data(), bytes, std::min(length, expected.size())) == 0;
}

// Whether bytes could begin a file whose first identifier is `id`: in text after any white space,
// in binary after its length.
byte_source::head_check beginning_with(TaviFileMode mode, const char* id) {
    const std::string text(id);
    if (mode == TAVI_FILE_TEXT) {
        return [text](const char* bytes, std::size_t length) {
            std::size_t first = 0;
            while (first < length && tavi_text::is_space(bytes[first])) {
                ++first;
            }
            return is_prefix(text, bytes + first, length - first);
        };
    }
    const std::int32_t size = little_endian(static_cast<std::int32_t>(text.size()));
    std::string binary(reinterpret_cast<const char*>(&size), sizeof(size));
    binary += text;
    return [binary](const char* bytes, std::size_t length) {
        return is_prefix(binary, bytes, length);
    };
}

}  // namespace

file_reader::file_reader(FILE* stream, TaviFileMode mode, const char* first_id)
    : mode_(mode),
      bytes_(stream, mode == TAVI_FILE_TEXT ? text_read_buffer : binary_read_buffer,
             mode == TAVI_FILE_TEXT ? text_read_buffer : first_binary_fill,
             first_id != nullptr ? beginning_with(mode, first_id) : byte_source::head_check()),
      tokens_(bytes_) {}

int file_reader::read_int() {
    if (mode_ == TAVI_FILE_TEXT) {
        return tokens_.read_int();
    }
    std::int32_t value;
    bytes_.read(&value, sizeof(value), "an integer");
    return little_endian(value);
}

double file_reader::read_real() {
    if (mode_ == TAVI_FILE_TEXT) {
        return tokens_.read_real();
    }
    double value;
    bytes_.read(&value, sizeof(value), "a real");
    return little_endian(value);
}

std::string file_reader::read_id() {
    return mode_ == TAVI_FILE_TEXT ? tokens_.read_id() : read_binary_id();
}

void file_reader::read_ints(int* values, long long count) {
    read_array(values, count);
}

void file_reader::read_reals(double* values, long long count) {
    read_array(values, count);
}

void file_reader::require_room(long long reals, long long ints) {
    if (reals < 0 || ints < 0) {
        raise_corrupt_file("a record claims a negative number of values at " + position());
    }
    if (bytes_.remaining() < 0) {
        return;
    }
    const long long real_bytes = mode_ == TAVI_FILE_TEXT ? 2 : 8;
    const long long int_bytes = mode_ == TAVI_FILE_TEXT ? 2 : 4;
    const long long left = bytes_.remaining() - bytes_.consumed();
    const bool fits = reals <= left / real_bytes && ints <= (left - reals * real_bytes) / int_bytes;
    if (!fits) {
        raise_corrupt_file("a record claims " + std::to_string(reals) + " reals and " +
                           std::to_string(ints) + " integers, but only " + std::to_string(left) +
                           " bytes remain at " + position());
    }
}

std::string file_reader::position() const {
    if (mode_ == TAVI_FILE_TEXT) {
        return tokens_.position();
    }
    return byte_position(bytes_.consumed());
}

void file_reader::finish_line() {
    if (mode_ == TAVI_FILE_TEXT) {
        tokens_.finish_line();
    }
}

template <typename T>
void file_reader::read_array(T* values, long long count) {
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

std::string file_reader::read_binary_id() {
    const long long start = bytes_.consumed();
    const int length = read_int();
    if (length < 1 || length > TAVI_MAX_ID_LENGTH) {
        raise_corrupt_file("expected an identifier at byte " + std::to_string(start) +
                           ", found a length of " + std::to_string(length));
    }
    std::string id(static_cast<std::size_t>(length), '\0');
    bytes_.read(id.data(), id.size(), "an identifier");
    for (char c : id) {
        if (!is_id_character(static_cast<unsigned char>(c))) {
            raise_corrupt_file("expected an identifier at byte " + std::to_string(start) +
                               ", found a byte " + std::to_string(static_cast<unsigned char>(c)));
        }
    }
    return id;
}

}  // namespace tavi_internal

SaveFileReader* tavi_open_reader(FILE* stream, TaviFileMode mode) {
    return new tavi_internal::file_reader(stream, mode);
}
