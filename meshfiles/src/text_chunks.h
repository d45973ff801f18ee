// Text mesh files in chunks of whole lines: read a batch of chunks, parse them on several threads
// at once and merge them in file order; and lines formatted in runs on several threads, written
// in order.
#pragma once

#include <charconv>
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
    // The file's next line after the chunk's is too long to read (and the chunk holds none of it).
    bool long_line_after = false;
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

// The whitespace-separated tokens of a chunk's text, line after line, with the line of each.
class TokenStream {
  public:
    // A place in the text: a byte, and the number of the line it is on.
    struct Mark {
        std::size_t at = 0;
        long long line = 1;
    };

    TokenStream(std::string_view text, Mark from) : text_(text), at_(from.at), line_(from.line) {}

    // True when only white space is left; skips it, so that mark() is then at the next token (or,
    // at the end, on the text's last line, or past it after a last line's end).
    bool at_end() {
        // In locals: the stores of a member would not be kept out of the loop.
        const char* at = text_.data() + at_;
        const char* const end = text_.data() + text_.size();
        long long line = line_;
        while (at < end && is_space(*at)) {
            line += *at == '\n';
            ++at;
        }
        at_ = static_cast<std::size_t>(at - text_.data());
        line_ = line;
        return at == end;
    }

    // The next token (on the line mark().line) where at_end() is false; `plain` tells whether it
    // is a plain number (plain_number) or plain digits (plain_digits), and then `value` holds it.
    std::string_view next() {
        const char* const begin = text_.data() + at_;
        const char* const end = text_.data() + text_.size();
        const char* at = begin;
        while (at < end && !is_space(*at)) {
            ++at;
        }
        return taken(at);
    }
    std::string_view next_number(double& value, bool& plain) {
        const char* const begin = text_.data() + at_;
        const char* const end = text_.data() + text_.size();
        const auto [stop, error] = std::from_chars(begin, end, value);
        plain = error == std::errc() && stop != begin && (stop == end || is_space(*stop));
        return plain ? taken(stop) : next();
    }
    std::string_view next_digits(long long& value, bool& plain) {
        std::string_view rest(text_.data() + at_, text_.size() - at_);
        plain = plain_digits(rest, value);
        return plain ? taken(rest.data()) : next();
    }

    Mark mark() const { return {at_, line_}; }
    void back_to(Mark mark) {
        at_ = mark.at;
        line_ = mark.line;
    }

  private:
    std::string_view taken(const char* end) {
        const std::size_t begin = at_;
        at_ = static_cast<std::size_t>(end - text_.data());
        return text_.substr(begin, at_ - begin);
    }

    std::string_view text_;
    std::size_t at_;
    long long line_;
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
// ByteInput::kMaxLineBytes is refused in its turn, as ByteInput::next_line refuses it. With
// several threads, where the input can be read by position on several at once, each parse task
// reads its own chunk of the file: chunk k starts after the first line end at or after
// kChunkBytes * k from where `input` stands, and the chunk before runs to that point. There the
// chunks go through without batches: chunk k (in slot k % slot_count) is read once the chunk
// before it in its slot is done with, and is merged by the task that finishes the last of the
// chunks up to it. `input` is left at the end of the file.
// `copy`, where given, is called for each merged chunk after its merge, on any thread, several at
// once (in order on one thread where the calling thread cuts the chunks): the part of a merge that
// needs no other chunk's, such as copying what the merge set aside room for. The slot is used
// again only after it.
using ChunkTask = std::function<void(std::size_t slot, const TextChunk& chunk)>;
using ChunkMerge = std::function<long long(std::size_t slot, const TextChunk& chunk, bool parsed)>;
using ChunkCopy = std::function<void(std::size_t slot)>;
void read_in_chunks(ByteInput& input, ChunkWorkers& workers, const ChunkTask& parse,
                    const ChunkMerge& merge, const ChunkCopy& copy = ChunkCopy());
// The chunks parsed at once, and the slots a caller keeps (one batch is parsed while the one
// before is merged and, where the calling thread cuts them, the one after is cut; where the tasks
// read their own chunks, the chunks in flight at most).
std::size_t batch_size(const ChunkWorkers& workers);
std::size_t slot_count(const ChunkWorkers& workers);

constexpr std::size_t kChunkBytes = std::size_t(1) << 20;

// read_in_chunks for a reader that keeps what a chunk's parse makes in a Part of its slot:
// read_part(part, chunk) makes it on the workers' threads (with one thread, in the chunk's turn
// before its merge), and merge(part, chunk) takes it in file order and returns the chunk's lines.
template <typename Part, typename ReadPart, typename Merge>
void read_parts_in_chunks(ByteInput& input, ChunkWorkers& workers, ReadPart&& read_part,
                          Merge&& merge) {
    std::vector<Part> parts(slot_count(workers));
    read_in_chunks(
        input, workers,
        [&](std::size_t slot, const TextChunk& chunk) { read_part(parts[slot], chunk); },
        [&](std::size_t slot, const TextChunk& chunk, bool parsed) {
            Part& part = parts[slot];
            if (!parsed) {
                read_part(part, chunk);
            }
            return merge(part, chunk);
        });
}

// Takes the page faults of the fresh memory [begin, begin + bytes), which nothing has written yet,
// on the workers' threads at once: the merge, which fills it, would take them one after the other
// on its one thread. With one thread, or where the system cannot, the pages are faulted as they
// are written.
void fault_in(ChunkWorkers& workers, void* begin, std::size_t bytes);

// Asks for large pages in the fresh memory [begin, begin + bytes), which is about to be filled on
// one thread: far fewer page faults than small pages (where the system has them, else nothing).
void prefer_large_pages(void* begin, std::size_t bytes);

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
