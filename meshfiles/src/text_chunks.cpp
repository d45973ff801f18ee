// Reading text mesh files in chunks of whole lines, parsed a batch at a time on several threads
// and merged in file order, and writing them in runs of lines formatted on several threads.
#include "text_chunks.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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
    if (first_of_file_ && line.substr(0, 3) == "\xEF\xBB\xBF") {
        line.remove_prefix(3);  // UTF-8's byte-order mark
    }
    first_of_file_ = false;
    return true;
}

bool plain_number(std::string_view& text, double& value) {
    std::string_view rest = text;
    skip_space(rest);
    const char* end = rest.data() + rest.size();
    const auto [stop, error] = std::from_chars(rest.data(), end, value);
    if (error != std::errc() || stop == rest.data() || (stop != end && !is_space(*stop))) {
        return false;
    }
    text = std::string_view(stop, static_cast<std::size_t>(end - stop));
    return true;
}

bool plain_digits(std::string_view& text, long long& value) {
    constexpr std::size_t kMostDigits = 18;
    std::string_view rest = text;
    skip_space(rest);
    std::size_t at = 0;
    long long digits = 0;
    while (at < rest.size() && static_cast<unsigned char>(rest[at] - '0') < 10) {
        if (at == kMostDigits) {
            return false;
        }
        digits = digits * 10 + (rest[at] - '0');
        ++at;
    }
    if (at == 0 || (at < rest.size() && !is_space(rest[at]))) {
        return false;
    }
    value = digits;
    text = rest.substr(at);
    return true;
}

namespace {

// Cuts a file into chunks of whole lines, keeping the start of a line that a chunk cut off for the
// next one.
class ChunkCutter {
  public:
    explicit ChunkCutter(ByteInput& input) : input_(input), cut_any_(input.offset() > 0) {}

    // The next chunk into `chunk`; false at the end of the file. A chunk whose first line fills
    // the largest line buffer holds none of it and ends the file.
    bool next(TextChunk& chunk) {
        if (ended_) {
            return false;
        }
        // The chunk keeps its buffer from the batch before: no allocation, no fresh pages.
        chunk.text.assign(carried_);
        carried_.clear();
        chunk.first_line_too_long = false;
        chunk.starts_file = !cut_any_;
        cut_any_ = true;
        std::size_t last_end = std::string::npos;
        while (input_.remaining() > 0 &&
               (chunk.text.size() < kChunkBytes || last_end == std::string::npos)) {
            const std::size_t size = chunk.text.size();
            const std::size_t count = static_cast<std::size_t>(
                std::min<std::uint64_t>(input_.remaining(), ByteInput::kBufferBytes));
            input_.take_into(chunk.text, count, "a line");
            // Only the new bytes are searched: a long line is not searched again at each piece.
            const std::size_t found = std::string_view(chunk.text).substr(size).rfind('\n');
            if (found != std::string_view::npos) {
                last_end = size + found;
            }
            if (last_end == std::string::npos && chunk.text.size() >= ByteInput::kMaxLineBytes) {
                return too_long(chunk);
            }
        }
        if (last_end == std::string::npos) {
            return chunk.text.size() >= ByteInput::kMaxLineBytes ? too_long(chunk)
                                                                 : !chunk.text.empty();
        }
        // As ByteInput::next_line, a line that fills its largest buffer is refused.
        if (chunk.text.find('\n') >= ByteInput::kMaxLineBytes) {
            return too_long(chunk);
        }
        carried_.assign(chunk.text, last_end + 1, std::string::npos);
        chunk.text.resize(last_end + 1);
        return true;
    }

  private:
    bool too_long(TextChunk& chunk) {
        chunk.text = std::string();
        chunk.first_line_too_long = true;
        ended_ = true;
        return true;
    }

    ByteInput& input_;
    std::string carried_;
    bool cut_any_;
    bool ended_ = false;
};

}  // namespace

std::size_t batch_size(const ChunkWorkers& workers) {
    // Two chunks a thread even out chunks that take longer than others.
    return workers.threads() <= 1 ? 1 : 2 * static_cast<std::size_t>(workers.threads());
}

std::size_t slot_count(const ChunkWorkers& workers) {
    return 3 * batch_size(workers);
}

namespace {

// Waits for the workers' job when the caller leaves early (a failure of its own while they work),
// so that nothing they use is destroyed under them.
class JobGuard {
  public:
    explicit JobGuard(ChunkWorkers& workers) : workers_(workers) {}
    ~JobGuard() {
        if (running_) {
            try {
                workers_.wait();
            } catch (...) {
                // The caller's own failure is the one it reports.
            }
        }
    }
    JobGuard(const JobGuard&) = delete;
    JobGuard& operator=(const JobGuard&) = delete;

    void start(std::size_t tasks, std::function<void(std::size_t)> task) {
        workers_.start(tasks, std::move(task));
        running_ = true;
    }
    void wait() {
        running_ = false;
        workers_.wait();
    }

  private:
    ChunkWorkers& workers_;
    bool running_ = false;
};

}  // namespace

void read_in_chunks(ByteInput& input, ChunkWorkers& workers, const ChunkTask& parse,
                    const ChunkMerge& merge) {
    ChunkCutter cutter(input);
    const bool parallel = workers.threads() > 1;
    const std::size_t size = batch_size(workers);
    // Three batches in turn: while the workers parse one and, in a task of the same job, merge the
    // one before, the caller cuts the one after.
    constexpr int kBatches = 3;
    std::vector<TextChunk> chunks(kBatches * size);
    std::size_t filled[kBatches] = {0, 0, 0};
    auto cut = [&](int batch) {
        filled[batch] = 0;
        while (filled[batch] < size && cutter.next(chunks[batch * size + filled[batch]])) {
            ++filled[batch];
        }
    };
    auto parse_chunk = [&](std::size_t slot) {
        TextChunk& chunk = chunks[slot];
        chunk.first_line = 1;
        if (!chunk.first_line_too_long) {
            parse(slot, chunk);
        }
    };
    long long next_line = input.line_number() + 1;
    auto merge_batch = [&](int batch) {
        for (std::size_t slot = batch * size; slot < batch * size + filled[batch]; ++slot) {
            TextChunk& chunk = chunks[slot];
            chunk.first_line = next_line;
            if (chunk.first_line_too_long) {
                throw file_error(input.name() + ": line " + std::to_string(chunk.first_line) +
                                 ": a line longer than " +
                                 std::to_string(ByteInput::kMaxLineBytes >> 20) + " MiB");
            }
            next_line += merge(slot, chunk, parallel);
        }
    };
    JobGuard job(workers);
    int parsing = 0;
    int merging = -1;
    cut(parsing);
    for (;;) {
        if (parallel) {
            // The merge is the first task, so that it starts at once and runs beside the parses.
            const std::size_t merges = merging >= 0 ? 1 : 0;
            job.start(merges + filled[parsing], [&, parsing, merging, merges](std::size_t task) {
                if (task < merges) {
                    merge_batch(merging);
                } else {
                    parse_chunk(parsing * size + task - merges);
                }
            });
        } else if (merging >= 0) {
            merge_batch(merging);
        }
        const int next = (parsing + 1) % kBatches;
        if (filled[parsing] == size) {
            cut(next);
        } else {
            filled[next] = 0;
        }
        if (parallel) {
            job.wait();
        }
        if (filled[parsing] == 0) {
            return;
        }
        merging = parsing;
        parsing = next;
    }
}

void fault_in(ChunkWorkers& workers, void* begin, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    // Less than this is not worth a job.
    constexpr std::size_t kLeast = std::size_t(1) << 20;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = (start + bytes) / page * page;
    if (workers.threads() <= 1 || last < first + kLeast) {
        return;
    }
    const auto parts = static_cast<std::uintptr_t>(workers.threads());
    const std::uintptr_t part = ((last - first) / parts + page - 1) / page * page;
    workers.run(parts, [&](std::size_t index) {
        const std::uintptr_t from = first + index * part;
        const std::uintptr_t to = std::min(last, from + part);
        if (from < to) {
            // A failure (a system that cannot) leaves the faults to the writes.
            madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        }
    });
#else
    (void)workers;
    (void)begin;
    (void)bytes;
#endif
}

void write_in_runs(ByteOutput& output, ChunkWorkers& workers, std::uint64_t items,
                   std::size_t max_item_bytes, const RunFormat& format) {
    const std::uint64_t runs = (items + kItemsPerRun - 1) / kItemsPerRun;
    const std::size_t size = batch_size(workers);
    // Two batches: while the workers format one, the caller writes the one before.
    std::vector<std::vector<char>> buffers(slot_count(workers));
    std::vector<std::size_t> used(buffers.size());
    auto items_of_run = [&](std::uint64_t run) {
        const std::uint64_t first = run * kItemsPerRun;
        return std::make_pair(first, std::min(items, first + kItemsPerRun));
    };
    JobGuard job(workers);
    auto start_formatting = [&](std::uint64_t first_run) {
        const std::size_t batch =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, runs - first_run));
        const std::size_t base = (first_run / size) % 2 * size;
        job.start(batch, [&, first_run, base](std::size_t slot) {
            const auto [first, end] = items_of_run(first_run + slot);
            std::vector<char>& buffer = buffers[base + slot];
            buffer.resize(static_cast<std::size_t>(end - first) * max_item_bytes);
            used[base + slot] =
                static_cast<std::size_t>(format(first, end, buffer.data()) - buffer.data());
        });
    };
    if (runs > 0) {
        start_formatting(0);
    }
    for (std::uint64_t first_run = 0; first_run < runs; first_run += size) {
        job.wait();
        if (first_run + size < runs) {
            start_formatting(first_run + size);
        }
        const std::size_t base = (first_run / size) % 2 * size;
        const std::uint64_t batch = std::min<std::uint64_t>(size, runs - first_run);
        for (std::size_t slot = 0; slot < batch; ++slot) {
            const auto [first, end] = items_of_run(first_run + slot);
            output.items_done(end - first);
            output.block(buffers[base + slot].data(), used[base + slot]);
        }
    }
}

}  // namespace meshfiles::detail
