// The text encoding's tokens, read off a byte source: numbers and identifiers separated by white
// space, with the line and column at which each starts for error texts.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <system_error>

#include "byte_source.h"
#include "save_encoding.h"
#include "tavi_savefile.h"
#include "text_numbers.h"

namespace tavi_internal {

class token_reader {
  public:
    explicit token_reader(byte_source& bytes) : bytes_(bytes) {}

    int read_int() { return parse_number<int>("an integer"); }
    double read_real() { return parse_number<double>("a real"); }
    std::string read_id();

    template <typename T>
    void read_array(T* values, long long count) {
        long long done = read_shared(values, count);
        for (; done < count; ++done) {
            values[done] = parse_number<T>(sizeof(T) == 4 ? "an integer" : "a real");
        }
    }

    std::string position() const;
    // Consumes spaces, tabs and carriage returns up to the next line end, and the line end.
    void finish_line();

  private:
    // Where a token starts, kept as numbers: the text is built only when an error needs it.
    struct text_place {
        long long line;
        long long column;
    };

    template <typename T>
    long long read_shared(T* values, long long count);
    std::size_t whole_tokens_in_buffer();
    text_place place() const { return {line_, bytes_.consumed() - line_start_ + 1}; }
    static std::string text_of(const text_place& where);
    bool skip_white_space();
    std::size_t next_token(const char* what, std::size_t limit, char* token, text_place& where);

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
        const std::from_chars_result parsed =
            tavi_text::parse_value(data + first, data + end, value);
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
    T parse_token(const char* what);

    template <typename T>
    T parse_number(const char* what) {
        T value{};
        return parse_in_place(value) ? value : parse_token<T>(what);
    }

    byte_source& bytes_;
    long long line_ = 1;
    long long line_start_ = 0;  // consumed bytes where the current line began
};

}  // namespace tavi_internal
