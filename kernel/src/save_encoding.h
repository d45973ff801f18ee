// What the save-file writer and reader share below the record functions: the byte order of the
// binary encoding, the characters an identifier may hold, the I/O error and the "byte N" position
// of error texts.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace tavi_internal {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool host_is_little_endian = false;
#else
constexpr bool host_is_little_endian = true;
#endif

// `value` in the file's byte order (little-endian), and back: the same swap both ways.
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

// Printable characters other than the space.
inline bool is_id_character(unsigned char c) {
    return c > ' ' && c < 0x7f;
}

// The kernel's save-file I/O error: `text`, then what errno says.
[[noreturn]] void raise_io(const std::string& text);

// A buffer of `size` bytes for `what`; the kernel's no-storage error, saying how many bytes, when
// there is none.
std::unique_ptr<char[]> save_buffer(std::size_t size, const char* what);

// "byte N", built in place: readers ask for their position before every record and identifier,
// in case an error needs it.
std::string byte_position(long long offset);

}  // namespace tavi_internal
