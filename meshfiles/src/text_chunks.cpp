// Reading text mesh files in chunks of whole lines, parsed a batch at a time on several threads
// and merged in file order, and writing them in runs of lines formatted on several threads.
#include "text_chunks.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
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
        chunk.long_line_after = false;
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
        chunk.long_line_after = true;
        ended_ = true;
        return true;
    }

    ByteInput& input_;
    std::string carried_;
    bool cut_any_;
    bool ended_ = false;
};

// Reads the chunks of a file by position, each apart from the others and on any thread: the file
// from `begin` is cut every kChunkBytes, and a chunk starts after the first line end at or after
// its cut (the first chunk at `begin`) and runs to the first line end at or after the next cut, so
// that neighbours agree on their boundary from the file's bytes alone. A chunk inside a line
// longer than kChunkBytes holds nothing.
class PositionalChunks {
  public:
    explicit PositionalChunks(const ByteInput& input)
        : input_(input), begin_(input.offset()), end_(input.size()) {}

    std::uint64_t count() const { return (end_ - begin_ + kChunkBytes - 1) / kChunkBytes; }
    // The byte where the cut of chunk `index` lies (the end of the file past the last).
    std::uint64_t cut(std::uint64_t index) const {
        return std::min(end_, begin_ + index * kChunkBytes);
    }

    void read(std::uint64_t index, TextChunk& chunk) const {
        // A buffer that a long line grew is not kept for the chunks after it.
        if (chunk.text.capacity() > kKeptBytes) {
            std::string().swap(chunk.text);
        }
        chunk.starts_file = cut(index) == 0;
        chunk.long_line_after = false;
        const std::uint64_t next_cut = cut(index + 1);
        const std::uint64_t start =
            index == 0 ? begin_ : after_line_end(cut(index), next_cut, chunk.text);
        if (start > next_cut || start == end_) {
            chunk.text.clear();
            return;
        }
        chunk.text.resize(static_cast<std::size_t>(next_cut - start));
        input_.read_exactly_at(start, chunk.text.data(), chunk.text.size(), "a line");
        read_to_line_end(next_cut, chunk);
    }

  private:
    static constexpr std::size_t kProbeBytes = 4096;
    static constexpr std::size_t kKeptBytes = 4 * kChunkBytes;

    // The byte after the first line end in [from, limit), or limit + 1 when there is none.
    std::uint64_t after_line_end(std::uint64_t from, std::uint64_t limit,
                                 std::string& scratch) const {
        std::size_t probe = kProbeBytes;
        while (from < limit) {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(probe, limit - from));
            scratch.resize(count);
            input_.read_exactly_at(from, scratch.data(), count, "a line");
            const std::size_t found = scratch.find('\n');
            if (found != std::string::npos) {
                return from + found + 1;
            }
            from += count;
            probe = std::min(2 * probe, kChunkBytes);
        }
        return limit + 1;
    }

    // Reads on from `at`, the end of the chunk's text, to the end of the line that holds it; as
    // ByteInput::next_line, a line that fills the largest line buffer is refused.
    void read_to_line_end(std::uint64_t at, TextChunk& chunk) const {
        const std::size_t last_end = chunk.text.rfind('\n');
        const std::size_t line_start = last_end == std::string::npos ? 0 : last_end + 1;
        std::size_t probe = kProbeBytes;
        for (;;) {
            const std::size_t line_bytes = chunk.text.size() - line_start;
            if (line_bytes >= ByteInput::kMaxLineBytes) {
                chunk.text.resize(line_start);
                chunk.long_line_after = true;
                return;
            }
            if (at == end_) {
                return;
            }
            const auto count = static_cast<std::size_t>(
                std::min<std::uint64_t>({probe, end_ - at, ByteInput::kMaxLineBytes - line_bytes}));
            const std::size_t had = chunk.text.size();
            chunk.text.resize(had + count);
            input_.read_exactly_at(at, chunk.text.data() + had, count, "a line");
            const std::size_t found = chunk.text.find('\n', had);
            if (found != std::string::npos) {
                chunk.text.resize(found + 1);
                return;
            }
            at += count;
            probe = std::min(2 * probe, kChunkBytes);
        }
    }

    const ByteInput& input_;
    std::uint64_t begin_;
    std::uint64_t end_;
};

// Chunks read by position on the workers' threads (never on one thread: a lone reader gains
// nothing from it, and the cutter reads each byte once).
constexpr bool kReadsByPosition = ByteInput::kReadsAtOnce;

}  // namespace

std::size_t batch_size(const ChunkWorkers& workers) {
    // Several chunks a thread even out chunks that take longer than others; where each task reads
    // its own there are two batches in flight, not three, and the batches can be longer.
    const std::size_t per_thread = kReadsByPosition ? 3 : 2;
    return workers.threads() <= 1 ? 1 : per_thread * static_cast<std::size_t>(workers.threads());
}

std::size_t slot_count(const ChunkWorkers& workers) {
    return (kReadsByPosition && workers.threads() > 1 ? 2 : 3) * batch_size(workers);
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

// The chunks' merges in file order, counting the lines.
class ChunkMerger {
  public:
    ChunkMerger(const ByteInput& input, const ChunkMerge& merge, bool parsed)
        : input_(input), merge_(merge), parsed_(parsed), next_line_(input.line_number() + 1) {}

    void take(std::size_t slot, TextChunk& chunk) {
        chunk.first_line = next_line_;
        if (!chunk.text.empty()) {
            next_line_ += merge_(slot, chunk, parsed_);
        }
        if (chunk.long_line_after) {
            throw file_error(input_.name() + ": line " + std::to_string(next_line_) +
                             ": a line longer than " +
                             std::to_string(ByteInput::kMaxLineBytes >> 20) + " MiB");
        }
    }

  private:
    const ByteInput& input_;
    const ChunkMerge& merge_;
    bool parsed_;
    long long next_line_;
};

void parse_chunk(const ChunkTask& parse, std::size_t slot, TextChunk& chunk) {
    chunk.first_line = 1;
    if (!chunk.text.empty()) {
        parse(slot, chunk);
    }
}

// The cutter on the calling thread, the parses and merges on the workers'.
void read_cut_chunks(ByteInput& input, ChunkWorkers& workers, const ChunkTask& parse,
                     const ChunkMerge& merge, const ChunkCopy& copy) {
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
    ChunkMerger merger(input, merge, parallel);
    auto merge_batch = [&](int batch) {
        for (std::size_t slot = batch * size; slot < batch * size + filled[batch]; ++slot) {
            merger.take(slot, chunks[slot]);
            if (copy) {
                copy(slot);
            }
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
                    const std::size_t slot = parsing * size + task - merges;
                    parse_chunk(parse, slot, chunks[slot]);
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

// Chunks read, parsed and merged in file order without a wait for whole batches: the task of chunk
// k waits only until the chunk before it in its slot is done with, and whoever finishes the next
// chunk in file order merges it and each one after it that is parsed already. A task that is slow
// (one descheduled on a busy machine) holds up the merge, never the reads and parses of the chunks
// after it up to the slots' count. A merged chunk's copy, where there is one, is taken by any task
// that is free (one done with its own chunk, or waiting for its slot), in file order but several at
// once; the slot is free again when it is done.
class ChunkPipeline {
  public:
    ChunkPipeline(const PositionalChunks& file, std::size_t slots, ChunkMerger& merger,
                  const ChunkCopy& copy)
        : file_(file),
          chunks_(slots),
          parsed_(slots),
          next_in_slot_(slots),
          merger_(merger),
          copy_(copy) {
        for (std::size_t slot = 0; slot < slots; ++slot) {
            next_in_slot_[slot] = slot;
        }
    }

    // The chunk's read, parse and, when it is the next in order, merges; then the copies that are
    // waiting. After a failure anywhere (which this rethrows) the chunks not yet begun, merged or
    // copied are left alone.
    void run(const ChunkTask& parse, std::uint64_t index) {
        try {
            const std::size_t slot = static_cast<std::size_t>(index % chunks_.size());
            if (!wait_for_slot(index)) {
                return;
            }
            file_.read(index, chunks_[slot]);
            parse_chunk(parse, slot, chunks_[slot]);
            merge_from(index);
            std::unique_lock<std::mutex> lock(mutex_);
            while (!failed_ && copying_ < merged_) {
                copy_next(lock);
            }
        } catch (...) {
            stop();
            throw;
        }
    }

    std::uint64_t merged() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return merged_;
    }

    // Leaves the chunks not yet begun, merged or copied alone, after a failure.
    void stop() {
        const std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        merging_ = false;
        slot_free_.notify_all();
    }

  private:
    // Takes the copies waiting meanwhile.
    bool wait_for_slot(std::uint64_t index) {
        const std::size_t slot = static_cast<std::size_t>(index % chunks_.size());
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            slot_free_.wait(lock, [&] {
                return failed_ || next_in_slot_[slot] == index || copying_ < merged_;
            });
            if (failed_ || next_in_slot_[slot] == index) {
                return !failed_;
            }
            copy_next(lock);
        }
    }

    // Marks chunk `index` parsed and, unless another merges or an earlier chunk is still being
    // parsed (whose task merges then), merges while the next chunk is parsed.
    void merge_from(std::uint64_t index) {
        std::unique_lock<std::mutex> lock(mutex_);
        parsed_[index % chunks_.size()] = true;
        if (merging_ || index != merged_) {
            return;
        }
        merging_ = true;
        while (!failed_ && parsed_[merged_ % chunks_.size()]) {
            const std::size_t slot = static_cast<std::size_t>(merged_ % chunks_.size());
            lock.unlock();
            merger_.take(slot, chunks_[slot]);
            lock.lock();
            parsed_[slot] = false;
            if (!copy_) {
                free_slot(merged_);
                ++copying_;
                ++copied_;
            }
            ++merged_;
            slot_free_.notify_all();
        }
        merging_ = false;
    }

    // The copy of the merged chunk next in order, run without the lock.
    void copy_next(std::unique_lock<std::mutex>& lock) {
        const std::uint64_t index = copying_++;
        lock.unlock();
        copy_(static_cast<std::size_t>(index % chunks_.size()));
        lock.lock();
        free_slot(index);
        ++copied_;
        slot_free_.notify_all();
    }

    void free_slot(std::uint64_t index) {
        next_in_slot_[index % chunks_.size()] = index + chunks_.size();
    }

    const PositionalChunks& file_;
    std::vector<TextChunk> chunks_;
    std::vector<char> parsed_;
    // The chunk each slot takes next.
    std::vector<std::uint64_t> next_in_slot_;
    ChunkMerger& merger_;
    const ChunkCopy& copy_;
    mutable std::mutex mutex_;
    std::condition_variable slot_free_;
    std::uint64_t merged_ = 0;
    // Copies begun, and done (counted, not in order).
    std::uint64_t copying_ = 0;
    std::uint64_t copied_ = 0;
    bool merging_ = false;
    bool failed_ = false;
};

// Every parse task reads its own chunk by position, in one job through the pipeline; the calling
// thread takes tasks like the workers and reports the progress merged after each of its own and at
// the end (only there, where the workers took every task).
void read_chunks_by_position(ByteInput& input, ChunkWorkers& workers, const ChunkTask& parse,
                             const ChunkMerge& merge, const ChunkCopy& copy) {
    const PositionalChunks file(input);
    ChunkMerger merger(input, merge, true);
    ChunkPipeline pipeline(file, slot_count(workers), merger, copy);
    const std::thread::id caller = std::this_thread::get_id();
    std::uint64_t reported = 0;
    workers.run(static_cast<std::size_t>(file.count()), [&](std::size_t index) {
        pipeline.run(parse, index);
        if (std::this_thread::get_id() != caller) {
            return;
        }
        const std::uint64_t merged = pipeline.merged();
        if (merged > reported) {
            reported = merged;
            try {
                input.report_progress(file.cut(merged));
            } catch (...) {
                pipeline.stop();
                throw;
            }
        }
    });
    if (file.count() > reported) {
        input.report_progress(file.cut(file.count()));
    }
    input.skip_to_end();
}

}  // namespace

void read_in_chunks(ByteInput& input, ChunkWorkers& workers, const ChunkTask& parse,
                    const ChunkMerge& merge, const ChunkCopy& copy) {
    if (kReadsByPosition && workers.threads() > 1) {
        read_chunks_by_position(input, workers, parse, merge, copy);
    } else {
        read_cut_chunks(input, workers, parse, merge, copy);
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

void prefer_large_pages(void* begin, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = (start + bytes) / page * page;
    if (first < last) {
        // A failure (a system without them) leaves small pages.
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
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
