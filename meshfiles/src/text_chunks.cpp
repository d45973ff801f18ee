// Reading text mesh files in chunks of whole lines, parsed a batch at a time on several threads
// and merged in file order, and writing them in runs of lines formatted on several threads.
#include "text_chunks.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace meshfiles::detail {

bool ChunkLines::next(std::string_view& line) {
    if (text_.empty()) {
        return false;
    }
    const std::size_t end = text_.find('\n');
    line = text_.substr(0, end);
    text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    ++line_number_;
    if (line_number_ == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") {
        line.remove_prefix(3);  // UTF-8's byte-order mark
    }
    return true;
}

namespace {

// Cuts a file into chunks of whole lines, keeping the start of a line that a chunk cut off for the
// next one.
class ChunkCutter {
  public:
    explicit ChunkCutter(ByteInput& input) : input_(input) {}

    // The next chunk into `chunk`; false at the end of the file.
    bool next(TextChunk& chunk) {
        chunk.text.swap(carried_);
        carried_.clear();
        chunk.first_line = next_line_;
        std::size_t last_end = std::string::npos;
        while (input_.remaining() > 0 &&
               (chunk.text.size() < kChunkBytes || last_end == std::string::npos)) {
            const std::size_t size = chunk.text.size();
            const std::size_t count = static_cast<std::size_t>(
                std::min<std::uint64_t>(input_.remaining(), ByteInput::kBufferBytes));
            chunk.text.append(reinterpret_cast<const char*>(input_.take(count, "a line")), count);
            // Only the new bytes are searched: a long line is not searched again at each piece.
            const std::size_t found = std::string_view(chunk.text).substr(size).rfind('\n');
            if (found != std::string_view::npos) {
                last_end = size + found;
            }
            if (last_end == std::string::npos) {
                refuse_long_line(chunk, chunk.text.size());
            }
        }
        if (last_end == std::string::npos) {
            refuse_long_line(chunk, chunk.text.size());
        } else {
            refuse_long_line(chunk, chunk.text.find('\n'));
            carried_.assign(chunk.text, last_end + 1, std::string::npos);
            chunk.text.resize(last_end + 1);
        }
        next_line_ += count_lines(chunk.text);
        return !chunk.text.empty();
    }

  private:
    // `length` is that of the chunk's first line (so far); as ByteInput::next_line, a line that
    // fills its largest buffer is refused.
    void refuse_long_line(const TextChunk& chunk, std::size_t length) const {
        if (length >= ByteInput::kMaxLineBytes) {
            throw file_error(input_.name() + ": line " + std::to_string(chunk.first_line) +
                             ": a line longer than " +
                             std::to_string(ByteInput::kMaxLineBytes >> 20) + " MiB");
        }
    }

    static long long count_lines(std::string_view text) {
        long long lines = std::count(text.begin(), text.end(), '\n');
        return lines + (!text.empty() && text.back() != '\n');
    }

    ByteInput& input_;
    std::string carried_;
    long long next_line_ = 1;
};

}  // namespace

std::size_t batch_size(const ChunkWorkers& workers) {
    // Two chunks a thread even out chunks that take longer than others.
    return workers.threads() <= 1 ? 1 : 2 * static_cast<std::size_t>(workers.threads());
}

void read_in_chunks(ByteInput& input, ChunkWorkers& workers, const ChunkTask& parse,
                    const ChunkMerge& merge) {
    ChunkCutter cutter(input);
    const bool parallel = workers.threads() > 1;
    std::vector<TextChunk> batch(batch_size(workers));
    for (;;) {
        std::size_t filled = 0;
        while (filled < batch.size() && cutter.next(batch[filled])) {
            ++filled;
        }
        if (parallel) {
            workers.run(filled, [&](std::size_t slot) { parse(slot, batch[slot]); });
        }
        for (std::size_t slot = 0; slot < filled; ++slot) {
            merge(slot, batch[slot], parallel);
        }
        if (filled < batch.size()) {
            return;
        }
    }
}

void write_in_runs(ByteOutput& output, ChunkWorkers& workers, std::uint64_t items,
                   std::size_t max_item_bytes, const RunFormat& format) {
    const std::uint64_t runs = (items + kItemsPerRun - 1) / kItemsPerRun;
    std::vector<std::vector<char>> buffers(batch_size(workers));
    std::vector<std::size_t> used(buffers.size());
    for (std::uint64_t first_run = 0; first_run < runs; first_run += buffers.size()) {
        const std::size_t batch =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffers.size(), runs - first_run));
        workers.run(batch, [&](std::size_t slot) {
            const std::uint64_t first = (first_run + slot) * kItemsPerRun;
            const std::uint64_t end = std::min(items, first + kItemsPerRun);
            std::vector<char>& buffer = buffers[slot];
            buffer.resize(static_cast<std::size_t>(end - first) * max_item_bytes);
            used[slot] =
                static_cast<std::size_t>(format(first, end, buffer.data()) - buffer.data());
        });
        for (std::size_t slot = 0; slot < batch; ++slot) {
            output.bytes(buffers[slot].data(), used[slot]);
            const std::uint64_t first = (first_run + slot) * kItemsPerRun;
            output.items_done(std::min(items, first + kItemsPerRun) - first);
        }
    }
}

}  // namespace meshfiles::detail
