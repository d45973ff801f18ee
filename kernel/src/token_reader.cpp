// The text encoding's tokens: white space and lines, whole tokens and the errors that name them,
// and whole buffers of numbers parsed at once on the worker pool.
#include "token_reader.h"

#include <optional>

#include "tavi_internal.h"

namespace tavi_internal {

std::string token_reader::read_id() {
    char token[TAVI_MAX_ID_LENGTH];
    text_place where{};
    return std::string(token, next_token("an identifier", TAVI_MAX_ID_LENGTH, token, where));
}

std::string token_reader::position() const {
    return text_of(place());
}

void token_reader::finish_line() {
    while (bytes_.refill()) {
        const char c = bytes_.data()[bytes_.begin()];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            return;
        }
        bytes_.advance_to(bytes_.begin() + 1);
        if (c == '\n') {
            ++line_;
            line_start_ = bytes_.consumed();
            return;
        }
    }
}

// Reads values off whole buffers of text at once on the worker pool, as long as the text is
// plainly numbers; returns how many it read. The rest, and any error, is left to the reader of
// single values, which then reports it as ever.
template <typename T>
long long token_reader::read_shared(T* values, long long count) {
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

template long long token_reader::read_shared(int*, long long);
template long long token_reader::read_shared(double*, long long);

// Fills the buffer when it is less than half full and gives the length of the text in it up to
// its last white space (all of it at the end of the file), so that no token is cut.
std::size_t token_reader::whole_tokens_in_buffer() {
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

std::string token_reader::text_of(const text_place& where) {
    return "line " + std::to_string(where.line) + ", column " + std::to_string(where.column);
}

// Skips white space, counting lines; false at the end of the file.
bool token_reader::skip_white_space() {
    while (bytes_.refill()) {
        const char* data = bytes_.data();
        std::size_t next = bytes_.begin();
        const std::size_t end = bytes_.end();
        for (; next < end; ++next) {
            const char c = data[next];
            if (c == '\n') {
                ++line_;
                line_start_ = bytes_.consumed() + static_cast<long long>(next + 1 - bytes_.begin());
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

// Copies the next white-space-separated token, at most `limit` (<= TAVI_MAX_ID_LENGTH) characters
// long, into `token` and returns its length; `where` receives the place at which it starts.
std::size_t token_reader::next_token(const char* what, std::size_t limit, char* token,
                                     text_place& where) {
    const bool found = skip_white_space();
    where = place();
    if (!found) {
        raise_corrupt_file(std::string("unexpected end of file at ") + text_of(where) +
                           ": expected " + what);
    }
    std::size_t length = 0;
    while (bytes_.refill()) {
        const char* data = bytes_.data();
        std::size_t next = bytes_.begin();
        while (next < bytes_.end() && is_id_character(static_cast<unsigned char>(data[next]))) {
            if (length == limit) {
                raise_corrupt_file(std::string("expected ") + what + " at " + text_of(where) +
                                   ", found a token longer than " + std::to_string(limit) +
                                   " characters");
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
        raise_corrupt_file(
            std::string("expected ") + what + " at " + text_of(where) + ", found the byte " +
            std::to_string(static_cast<unsigned char>(bytes_.data()[bytes_.begin()])));
    }
    return length;
}

template <typename T>
T token_reader::parse_token(const char* what) {
    char token[TAVI_MAX_ID_LENGTH];
    text_place where{};
    const std::size_t length = next_token(what, number_limit, token, where);
    T value{};
    const std::from_chars_result parsed = tavi_text::parse_value(token, token + length, value);
    if (parsed.ec != std::errc() || parsed.ptr != token + length) {
        raise_corrupt_file(std::string("expected ") + what + " at " + text_of(where) + ", found '" +
                           std::string(token, length) + "'");
    }
    return value;
}

template int token_reader::parse_token<int>(const char*);
template double token_reader::parse_token<double>(const char*);

}  // namespace tavi_internal
