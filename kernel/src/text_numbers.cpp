// Numbers in the text encoding of save files, and the sharing of large arrays among the worker
// pool's threads.
#include "text_numbers.h"

#include <algorithm>
#include <bitset>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "worker_pool.h"

namespace tavi_text {

namespace {

// A chunk is formatted by one thread into a buffer of its own (under 1 MiB of text for reals):
// big enough that handing it out costs little against the work, small enough that every thread
// finds work to the end and the buffers stay small.
constexpr long long values_per_chunk = 32 * 1024;

// Below this, an array is done on the calling thread.
constexpr long long least_shared_values = 16 * 1024;

// The parts of a piece of text that one thread parses are at least this long.
constexpr std::size_t least_part_bytes = 64 * 1024;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool host_is_little_endian = false;
#else
constexpr bool host_is_little_endian = true;
#endif

int population(std::uint64_t bits) {
#if defined(__GNUC__)
    return __builtin_popcountll(bits);
#else
    return static_cast<int>(std::bitset<64>(bits).count());
#endif
}

bool is_token_character(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte > ' ' && byte < 0x7f;
}

constexpr std::uint64_t sign_bit = 1ULL << 63;
constexpr std::uint64_t exponent_bits = 0x7ffULL << 52;
constexpr std::uint64_t mantissa_bits = (1ULL << 52) - 1;
constexpr std::uint64_t quiet_nan_mantissa = 1ULL << 51;

std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// "nan(0xM)" or "-nan(0xM)" for a NaN other than the plain quiet one; null for any other value.
char* format_nan_payload(char* to, double value) {
    const std::uint64_t bits = bits_of(value);
    const std::uint64_t mantissa = bits & mantissa_bits;
    if ((bits & exponent_bits) != exponent_bits || mantissa == 0 ||
        mantissa == quiet_nan_mantissa) {
        return nullptr;
    }
    if ((bits & sign_bit) != 0) {
        *to++ = '-';
    }
    std::memcpy(to, "nan(0x", 6);
    to = std::to_chars(to + 6, to + 6 + 13, mantissa, 16).ptr;
    *to++ = ')';
    return to;
}

char* format_text(char* to, int value) {
    return std::to_chars(to, to + longest_text<int> - 1, value).ptr;
}

char* format_text(char* to, double value) {
    if (std::isnan(value)) {
        if (char* const end = format_nan_payload(to, value)) {
            return end;
        }
    }
    return std::to_chars(to, to + longest_text<double> - 1, value).ptr;
}

template <typename T>
char* format_one(char* to, T value) {
    char* const end = format_text(to, value);
    *end = ' ';
    return end + 1;
}

// Lets the chunks of a text go out in order: chunk i waits until every chunk before it is out.
// A chunk that failed lets the ones after it pass without putting anything.
class turnstile {
  public:
    // Waits for chunk i's turn; true unless a chunk before it failed.
    bool wait_for(std::size_t i) {
        std::unique_lock<std::mutex> lock(mutex_);
        turn_changed_.wait(lock, [&] { return turn_ == i; });
        return !failed_;
    }
    // Ends chunk i's turn (waiting for it first if need be), marking the text failed unless `ok`.
    void pass(std::size_t i, bool ok) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            turn_changed_.wait(lock, [&] { return turn_ == i; });
            failed_ = failed_ || !ok;
            turn_ = i + 1;
        }
        turn_changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable turn_changed_;
    std::size_t turn_ = 0;
    bool failed_ = false;
};

// What one thread read off its part of the text.
struct part_result {
    long long values = 0;
    std::size_t end = 0;
    long long lines = 0;  // line ends before the part's last token read
    std::size_t line_start = parsed_text::npos;
    long long trailing_lines = 0;  // line ends after it, with no token read behind them
    std::size_t trailing_line_start = parsed_text::npos;
    bool malformed = false;
};

// Tokens that start in text[begin, end): bytes above ' ' after a byte at or below it, or at
// `begin` (a part begins at white space or at the text's start). Bytes that are neither white
// space nor a token's make the text malformed, and parse_part stops at them; the count need only
// be exact where the text is clean, and never lower than the clean tokens elsewhere. Eight bytes
// are looked at a time: this pass must cost little against the parsing.
long long count_tokens(const char* text, std::size_t begin, std::size_t end) {
    long long starts = 0;
    std::uint64_t space_before = 0x80;  // the flag of the byte before, in the top bit of byte 0
    std::size_t i = begin;
    if (host_is_little_endian) {
        constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
        constexpr std::uint64_t low_bits = 0x7f7f7f7f7f7f7f7fULL;
        constexpr std::uint64_t up_to_0x80_from_0x21 = 0x5f5f5f5f5f5f5f5fULL;
        for (; i + 8 <= end; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, text + i, sizeof word);
            const std::uint64_t above_space = ((word & low_bits) + up_to_0x80_from_0x21) | word;
            const std::uint64_t space = ~above_space & high_bits;
            starts += population(~space & high_bits & ((space << 8) | space_before));
            space_before = space >> 56;
        }
    }
    bool previous_space = space_before != 0;
    for (; i < end; ++i) {
        const bool space = static_cast<unsigned char>(text[i]) <= ' ';
        starts += previous_space && !space;
        previous_space = space;
    }
    return starts;
}

// Parses `quota` tokens of text[begin, end). When `to_end`, the white space after the last of
// them, to the end of the part, is scanned for line ends too: the next part's tokens follow it.
template <typename T>
part_result parse_part(const char* text, std::size_t begin, std::size_t end, T* values,
                       long long quota, bool to_end) {
    part_result part;
    part.end = begin;
    std::size_t i = begin;
    while (part.values < quota) {
        long long lines = 0;
        std::size_t line_start = parsed_text::npos;
        for (; i < end && is_space(text[i]); ++i) {
            if (text[i] == '\n') {
                ++lines;
                line_start = i + 1;
            }
        }
        if (i == end) {
            part.trailing_lines = lines;
            part.trailing_line_start = line_start;
            break;
        }
        part.lines += lines;
        if (lines > 0) {
            part.line_start = line_start;
        }
        // The number is parsed where it lies; it was the whole token when what follows it
        // cannot continue a token.
        const std::from_chars_result parsed =
            parse_value(text + i, text + end, values[part.values]);
        const std::size_t token_end = static_cast<std::size_t>(parsed.ptr - text);
        if (parsed.ec != std::errc() || token_end - i > longest_number ||
            (token_end < end && is_token_character(text[token_end]))) {
            part.malformed = true;
            return part;
        }
        ++part.values;
        i = token_end;
        part.end = i;
    }
    for (; to_end && i < end; ++i) {
        if (text[i] == '\n') {
            ++part.trailing_lines;
            part.trailing_line_start = i + 1;
        }
    }
    return part;
}

// Part boundaries fall on white space, so no token is cut.
std::vector<std::size_t> part_bounds(const char* text, std::size_t length, std::size_t parts) {
    std::vector<std::size_t> bounds(parts + 1, length);
    bounds[0] = 0;
    for (std::size_t k = 1; k < parts; ++k) {
        std::size_t at = std::max(bounds[k - 1], length / parts * k);
        while (at < length && !is_space(text[at])) {
            ++at;
        }
        bounds[k] = at;
    }
    return bounds;
}

}  // namespace

void restore_nan_payload(const char* first, const char* end, double& value) {
    const bool negative = *first == '-';
    const char* at = first + (negative ? 1 : 0);
    constexpr std::size_t opening = 6;  // "nan(0x"
    if (end - at <= static_cast<std::ptrdiff_t>(opening + 1) ||
        std::memcmp(at, "nan(0x", opening) != 0 || end[-1] != ')') {
        return;
    }
    std::uint64_t mantissa = 0;
    const char* digits_end = end - 1;
    const std::from_chars_result parsed = std::from_chars(at + opening, digits_end, mantissa, 16);
    if (parsed.ec != std::errc() || parsed.ptr != digits_end || mantissa == 0 ||
        mantissa > mantissa_bits) {
        return;
    }
    const std::uint64_t bits = (negative ? sign_bit : 0) | exponent_bits | mantissa;
    std::memcpy(&value, &bits, sizeof value);
}

char* format_value(char* to, int value) {
    return format_one(to, value);
}

char* format_value(char* to, double value) {
    return format_one(to, value);
}

bool worth_sharing(long long count) {
    return count >= least_shared_values && tavi_internal::worker_count() > 1;
}

bool worth_parsing_in_bulk(long long count) {
    return count >= least_shared_values;
}

// The buffers that chunks are formatted into, kept from one array to the next. A chunk being
// formatted or put holds the buffer of its index modulo the number of threads: chunks are handed
// out in order and each is put before its thread takes another, so at most that many consecutive
// chunks are in progress at once.
struct chunk_buffers {
    std::mutex in_use;
    std::vector<std::vector<char>> buffers;
};

chunk_buffers& the_chunk_buffers() {
    static chunk_buffers buffers;
    return buffers;
}

template <typename T>
void format_shared(const T* values, long long count, const text_sink& put) {
    const int threads = tavi_internal::worker_count();
    const std::size_t chunks =
        static_cast<std::size_t>((count + values_per_chunk - 1) / values_per_chunk);
    chunk_buffers& kept = the_chunk_buffers();
    std::lock_guard<std::mutex> lock(kept.in_use);
    kept.buffers.resize(std::max(kept.buffers.size(), static_cast<std::size_t>(threads)));
    turnstile order;
    tavi_internal::run_tasks(threads, chunks, [&](std::size_t chunk) {
        std::vector<char>& text = kept.buffers[chunk % static_cast<std::size_t>(threads)];
        try {
            const long long first = static_cast<long long>(chunk) * values_per_chunk;
            const long long last = std::min(count, first + values_per_chunk);
            text.resize(static_cast<std::size_t>(last - first) * longest_text<T>);
            char* end = text.data();
            for (long long i = first; i < last; ++i) {
                end = format_one(end, values[i]);
            }
            if (order.wait_for(chunk)) {
                put(text.data(), static_cast<std::size_t>(end - text.data()));
            }
        } catch (...) {
            order.pass(chunk, false);
            throw;
        }
        order.pass(chunk, true);
    });
}

template <typename T>
std::optional<parsed_text> parse_shared(const char* text, std::size_t length, T* values,
                                        long long count) {
    const int threads = tavi_internal::worker_count();
    const std::size_t parts = threads == 1
                                  ? 1
                                  : std::clamp<std::size_t>(length / least_part_bytes, 1,
                                                            4 * static_cast<std::size_t>(threads));
    if (parts == 1) {
        const part_result part = parse_part(text, 0, length, values, count, false);
        if (part.malformed) {
            return std::nullopt;
        }
        return parsed_text{part.values, part.end, part.lines, part.line_start};
    }
    const std::vector<std::size_t> bounds = part_bounds(text, length, parts);

    std::vector<long long> first(parts + 1, 0);  // the index of each part's first value
    tavi_internal::run_tasks(threads, parts, [&](std::size_t k) {
        first[k + 1] = count_tokens(text, bounds[k], bounds[k + 1]);
    });
    for (std::size_t k = 0; k < parts; ++k) {
        first[k + 1] += first[k];
    }

    std::vector<part_result> results(parts);
    tavi_internal::run_tasks(threads, parts, [&](std::size_t k) {
        const long long quota = std::min(first[k + 1], count) - first[k];
        if (quota > 0) {
            results[k] = parse_part(text, bounds[k], bounds[k + 1], values + first[k], quota,
                                    first[k + 1] < count);
        }
    });

    parsed_text parsed;
    long long pending_lines = 0;
    std::size_t pending_line_start = parsed_text::npos;
    for (std::size_t k = 0; k < parts && first[k] < count; ++k) {
        const part_result& part = results[k];
        const long long quota = std::min(first[k + 1], count) - first[k];
        if (part.malformed || part.values != quota) {
            return std::nullopt;
        }
        if (part.values > 0) {
            parsed.lines += pending_lines + part.lines;
            if (part.line_start != parsed_text::npos) {
                parsed.line_start = part.line_start;
            } else if (pending_line_start != parsed_text::npos) {
                parsed.line_start = pending_line_start;
            }
            pending_lines = 0;
            pending_line_start = parsed_text::npos;
            parsed.values += part.values;
            parsed.end = part.end;
        }
        pending_lines += part.trailing_lines;
        if (part.trailing_line_start != parsed_text::npos) {
            pending_line_start = part.trailing_line_start;
        }
    }
    return parsed;
}

template void format_shared<int>(const int*, long long, const text_sink&);
template void format_shared<double>(const double*, long long, const text_sink&);
template std::optional<parsed_text> parse_shared<int>(const char*, std::size_t, int*, long long);
template std::optional<parsed_text> parse_shared<double>(const char*, std::size_t, double*,
                                                         long long);

}  // namespace tavi_text
