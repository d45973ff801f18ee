// Numbers in the text encoding of save files: one value formatted straight into the caller's
// buffer, and large arrays formatted and parsed in parts by the worker pool. For every number of
// threads the text is byte for byte the text of the values formatted one after another, and the
// values parsed are those that reading the tokens one after another gives.
#pragma once

#include <charconv>
#include <cstddef>
#include <functional>
#include <optional>

namespace tavi_text {

// The longest text of one value, with the space that follows it.
template <typename T>
constexpr std::size_t longest_text = sizeof(T) == 4 ? 12 : 25;

// The longest token the reader takes for a number.
constexpr std::size_t longest_number = 40;

// White space between tokens; '\n' ends a line.
inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Writes `value` at `to`, followed by one space, in the shortest form that reads back identical
// (integers in decimal); returns the end of what it wrote. `to` must have room for
// longest_text<T> bytes.
char* format_value(char* to, int value);
char* format_value(char* to, double value);

// Parses the number at [first, last) as std::from_chars does, except that a NaN written with a
// payload reads back with it: "nan(0xM)" or "-nan(0xM)", M being the 52 bits of its mantissa in
// hexadecimal, not 0 (format_value writes every NaN but the plain quiet one, "nan" or "-nan", so).
// Any other "nan(...)" reads as the plain quiet NaN, as it always has.
// Integers of up to nine digits and no sign, nearly every one a file holds (counts and indices),
// cannot overflow: they are read without std::from_chars's checks at every digit. Anything else
// (a sign, more digits, no digit) is std::from_chars's.
inline std::from_chars_result parse_value(const char* first, const char* last, int& value) {
    constexpr std::ptrdiff_t unchecked_digits = 9;
    const char* const stop = last - first > unchecked_digits ? first + unchecked_digits : last;
    const auto digit = [](char c) { return static_cast<unsigned>(c - '0'); };
    unsigned magnitude = 0;
    const char* at = first;
    for (; at < stop && digit(*at) < 10; ++at) {
        magnitude = 10 * magnitude + digit(*at);
    }
    if (at == first || (at < last && digit(*at) < 10)) {
        return std::from_chars(first, last, value);
    }
    value = static_cast<int>(magnitude);
    return {at, std::errc()};
}
void restore_nan_payload(const char* first, const char* end, double& value);
inline std::from_chars_result parse_value(const char* first, const char* last, double& value) {
    const std::from_chars_result parsed = std::from_chars(first, last, value);
    // Only a NaN with a payload ends in ')': one byte already at hand, not the value, is looked at.
    if (parsed.ec == std::errc() && parsed.ptr[-1] == ')') {
        restore_nan_payload(first, parsed.ptr, value);
    }
    return parsed;
}

// Whether an array of `count` values is formatted by format_shared; false with one thread, where
// formatting straight into the writer's buffer costs least.
bool worth_sharing(long long count);

// Whether `count` values are worth reading with parse_shared, a whole buffer at a time, for any
// number of threads: its loop over a buffer costs less per value than the reader's.
bool worth_parsing_in_bulk(long long count);

// Receives the text of consecutive chunks, in order, one call at a time.
using text_sink = std::function<void(const char* text, std::size_t length)>;

// Formats values[0, count) as format_value one after another would and hands the text to `put`
// in chunks; the worker pool formats several chunks at once, and `put` runs on whichever thread
// formatted the chunk, after the chunk before it has been put. An exception from `put` stops the
// chunks after it and is rethrown.
template <typename T>
void format_shared(const T* values, long long count, const text_sink& put);

// What parse_shared read: `values` numbers from the start of the text, the last of them ending
// at `end`, with `lines` line ends among the white space before it, the last of them just before
// `line_start` (npos when there is none).
struct parsed_text {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    long long values = 0;
    std::size_t end = 0;
    long long lines = 0;
    std::size_t line_start = npos;
};

// Parses up to `count` numbers, tokens separated by white space, off text[0, length) into
// values[0, ...), parts of the text at once on the worker pool. The text must not end inside a
// token unless the file ends there. Gives nothing (and may have written to `values`) when a
// token that would be read is not a well-formed number of at most longest_number characters or
// the text holds a byte that is neither white space nor part of a token: the reader then reads
// those values one by one and reports the error as it always has.
template <typename T>
std::optional<parsed_text> parse_shared(const char* text, std::size_t length, T* values,
                                        long long count);

}  // namespace tavi_text
