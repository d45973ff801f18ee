// Numbers in the text encoding of save files, and the sharing of large arrays among the worker
// pool's threads.
#include "text_numbers.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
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

bool is_token_character(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte > ' ' && byte < 0x7f;
}

template <typename T>
char* format_one(char* to, T value) {
    char* const end = std::to_chars(to, to + longest_text<T> - 1, value).ptr;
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

// Tokens that start in text[begin, end) (a part begins at white space or at the text's start).
// Written without branches or a value carried from one byte to the next, so that the compiler
// counts many bytes at once: this pass must cost little against the parsing.
long long count_tokens(const char* text, std::size_t begin, std::size_t end) {
    if (begin == end) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const auto space = [](unsigned char c) {
        return static_cast<unsigned>((c == ' ') | (c == '\t') | (c == '\r') | (c == '\n'));
    };
    std::size_t starts = space(bytes[begin]) ^ 1u;
    for (std::size_t i = begin + 1; i < end; ++i) {
        starts += space(bytes[i - 1]) & (space(bytes[i]) ^ 1u);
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
            std::from_chars(text + i, text + end, values[part.values]);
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

template <typename T>
void format_shared(const T* values, long long count, const text_sink& put) {
    const std::size_t chunks =
        static_cast<std::size_t>((count + values_per_chunk - 1) / values_per_chunk);
    turnstile order;
    tavi_internal::run_tasks(chunks, [&](std::size_t chunk) {
        // Each thread keeps its buffer from one chunk and one save to the next.
        thread_local std::vector<char> text;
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
    const std::size_t threads = static_cast<std::size_t>(tavi_internal::worker_count());
    const std::size_t parts =
        threads == 1 ? 1 : std::clamp<std::size_t>(length / least_part_bytes, 1, threads * 2);
    if (parts == 1) {
        const part_result part = parse_part(text, 0, length, values, count, false);
        if (part.malformed) {
            return std::nullopt;
        }
        return parsed_text{part.values, part.end, part.lines, part.line_start};
    }
    const std::vector<std::size_t> bounds = part_bounds(text, length, parts);

    std::vector<long long> first(parts + 1, 0);  // the index of each part's first value
    tavi_internal::run_tasks(
        parts, [&](std::size_t k) { first[k + 1] = count_tokens(text, bounds[k], bounds[k + 1]); });
    for (std::size_t k = 0; k < parts; ++k) {
        first[k + 1] += first[k];
    }

    std::vector<part_result> results(parts);
    tavi_internal::run_tasks(parts, [&](std::size_t k) {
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
