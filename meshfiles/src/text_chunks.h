// Text mesh files in chunks of whole lines: read a batch of chunks, parse them on several threads
// at once and merge them in file order; and lines formatted in runs on several threads, written
// in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_input.h"
#include "byte_output.h"
#include "file_threads.h"

namespace meshfiles::detail {

// Whole lines of a file: each ends in '\n' but perhaps the file's last.
struct TextChunk {
    std::string text;
    // Counted from 1: from the file's first line in merge, from the chunk's own in parse.
    long long first_line = 1;
    // The chunk begins at the file's first byte (not after a header read line by line).
    bool starts_file = false;
    // The chunk stands for a line too long to read (and holds none of it).
    bool first_line_too_long = false;
};

// The lines of a chunk as ByteInput::next_line gives them: without their end ("\n" or "\r\n") and
// the file's first without a UTF-8 byte-order mark.
class ChunkLines {
  public:
    explicit ChunkLines(const TextChunk& chunk)
        : text_(chunk.text),
          line_number_(chunk.first_line - 1),
          first_of_file_(chunk.starts_file) {}
    // The lines of `text`, a chunk's from one of its lines on, after `lines_before` lines.
    ChunkLines(std::string_view text, long long lines_before)
        : text_(text), line_number_(lines_before), first_of_file_(false) {}

    bool next(std::string_view& line);
    // The number of the line next() returned last.
    long long line_number() const { return line_number_; }
    // Where the line after it begins.
    const char* rest() const { return text_.data(); }

  private:
    std::string_view text_;
    long long line_number_;
    bool first_of_file_;
};

// White space as first_token takes it.
inline bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline void skip_space(std::string_view& text) {
    std::size_t at = 0;
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
    text.remove_prefix(at);
}

// The number that the next token of `text` is, when it is one that std::from_chars reads whole
// (no plus sign, within range: the double parse_double gives), taken off `text`; false, with
// `text` unread, for anything else.
bool plain_number(std::string_view& text, double& value);
// The same for a token of at most 18 decimal digits.
bool plain_digits(std::string_view& text, long long& value);

// The whitespace-separated tokens of a chunk's lines (up to a '#' on each, with `hash_comments`),
// each taken as a number where it plainly is one, for a reader whose tokens take their meaning
// from their place in the file (which only the merge in file order knows). A token that is not
// plain is kept as a place: the merge reads its text again, by the careful path and its errors.
class ChunkTokens {
  public:
    enum Kind : std::uint8_t {
        other,   // anything parse_double might yet read (a sign, "1e999") or refuse
        number,  // what std::from_chars reads whole: the double parse_double gives
        digits,  // at most 15 decimal digits: an integer, exact as a double
    };

    // The tokens of every line of `chunk`.
    void read(const TextChunk& chunk, bool hash_comments);

    std::size_t size() const { return values_.size(); }
    double value(std::size_t token) const { return values_[token]; }
    Kind kind(std::size_t token) const { return static_cast<Kind>(kinds_[token]); }
    // The lines that hold tokens, each by its first token (the next one's ends it).
    std::size_t line_count() const { return lines_.size(); }
    std::size_t first_of_line(std::size_t line) const { return lines_[line].first_token; }
    std::size_t end_of_line(std::size_t line) const {
        return line + 1 < lines_.size() ? lines_[line + 1].first_token : values_.size();
    }
    // The line's number, counted from the chunk's first line (1).
    long long number_of_line(std::size_t line) const { return lines_[line].number; }
    // The lines the chunk holds, with or without tokens.
    long long lines_read() const { return lines_read_; }

    // The text of a line that holds tokens, without its end and comment, within chunk.text.
    std::string_view text_of_line(const TextChunk& chunk, std::size_t line) const;
    // The line holding `token`.
    std::size_t line_of(std::size_t token) const;
    // The text of `token`, within chunk.text.
    std::string_view text_of(const TextChunk& chunk, std::size_t token) const;

  private:
    struct Line {
        std::uint32_t number;
        std::uint32_t first_token;
        std::uint32_t offset;  // of the line's first byte, in the chunk's text
    };
    void read_line(std::string_view line);

    std::vector<double> values_;
    std::vector<std::uint8_t> kinds_;
    std::vector<Line> lines_;
    long long lines_read_ = 0;
    bool hash_comments_ = false;
};

// Reads `input` from where it stands in chunks of about kChunkBytes of whole lines, a batch of
// chunks at a time, and hands each chunk, in file order, to parse (on any of the workers' threads,
// all chunks of a batch at once) and then to merge (one chunk after the other, in file order, on
// one thread at a time, beside the parse of the next batch). `slot` (below slot_count(workers))
// names the chunk's place, so that the caller can keep what a chunk's parse makes for its merge.
// With one thread parse is not called: merge takes every chunk with `parsed` false. Lines are
// counted from the chunk's first in parse, from the file's in merge (after the lines `input` has
// handed out already), which returns how many lines the chunk holds (whoever read them, the parse
// or the merge, counted them). A line longer than
// ByteInput::kMaxLineBytes is refused in its turn, as ByteInput::next_line refuses it.
using ChunkTask = std::function<void(std::size_t slot, const TextChunk& chunk)>;
using ChunkMerge = std::function<long long(std::size_t slot, const TextChunk& chunk, bool parsed)>;
void read_in_chunks(ByteInput& input, ChunkWorkers& workers, const ChunkTask& parse,
                    const ChunkMerge& merge);
// The chunks parsed at once, and the slots a caller keeps (one batch is cut while the one before
// is parsed and the one before that merged).
std::size_t batch_size(const ChunkWorkers& workers);
std::size_t slot_count(const ChunkWorkers& workers);

constexpr std::size_t kChunkBytes = std::size_t(1) << 20;

// Writes the lines of items 0 ... items - 1 to `output` in runs of kItemsPerRun, a batch of runs
// formatted at once on the workers' threads, each into a buffer of its own, and written in order.
// format(first, end, out) writes the lines of items [first, end) at `out`, at most
// max_item_bytes each, and returns the end of them. With one thread the runs are formatted one
// after the other on the calling thread.
using RunFormat = std::function<char*(std::uint64_t first, std::uint64_t end, char* out)>;
void write_in_runs(ByteOutput& output, ChunkWorkers& workers, std::uint64_t items,
                   std::size_t max_item_bytes, const RunFormat& format);

constexpr std::uint64_t kItemsPerRun = 16384;

}  // namespace meshfiles::detail
