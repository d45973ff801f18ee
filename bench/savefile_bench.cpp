// Saving and restoring a model of one mesh body through the kernel's model services, in both
// encodings, against the least that moving the same values costs:
//   binary save    - fwrite of the two arrays;
//   binary restore - fread of them into freshly allocated arrays;
//   text save      - std::to_chars of every value into a buffer that goes out with fwrite;
//   text restore   - fread of that text and std::from_chars of every value into fresh arrays.
// Beside the times: the file's size against 24V + 12T, whether the restored set is bit-identical,
// and, for a run in a forked child, how far resident memory rises above the model's own size.
// Each save and restore runs with the kernel's default number of file threads, and again with 1
// and with 4 ("/threads:N"); the counter "file_threads" says how many took part. The limits always
// run on one core.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_suite.h"
#include "bench_support.h"
#include "tavi_file_threads.h"
#include "tavi_model.h"

namespace bench {

namespace {

constexpr std::size_t text_buffer_bytes = 1 << 20;
constexpr double mebibyte = 1024.0 * 1024.0;

void require_io(bool done, const char* what) {
    if (!done) {
        throw std::runtime_error(std::string(what) + " failed: " + std::strerror(errno));
    }
}

// Arrays the limits read into, fresh from the allocator each time.
struct fresh_arrays {
    double* coordinates = nullptr;
    int* indices = nullptr;

    fresh_arrays() = default;
    fresh_arrays(const fresh_arrays&) = delete;
    fresh_arrays& operator=(const fresh_arrays&) = delete;
    ~fresh_arrays() { release(); }

    void allocate(const synthetic_mesh& mesh) {
        release();
        coordinates = static_cast<double*>(std::malloc(mesh.coordinates.size() * sizeof(double)));
        indices = static_cast<int*>(std::malloc(mesh.indices.size() * sizeof(int)));
        if (coordinates == nullptr || indices == nullptr) {
            throw std::runtime_error("no memory for the arrays to read into");
        }
    }
    void release() {
        std::free(coordinates);
        std::free(indices);
        coordinates = nullptr;
        indices = nullptr;
    }
    bool same_as(const synthetic_mesh& mesh) const {
        return std::memcmp(coordinates, mesh.coordinates.data(),
                           mesh.coordinates.size() * sizeof(double)) == 0 &&
               std::memcmp(indices, mesh.indices.data(), mesh.indices.size() * sizeof(int)) == 0;
    }
};

void write_binary_limit(FILE* file, const synthetic_mesh& mesh) {
    require_io(std::fwrite(mesh.coordinates.data(), sizeof(double), mesh.coordinates.size(),
                           file) == mesh.coordinates.size(),
               "fwrite");
    require_io(std::fwrite(mesh.indices.data(), sizeof(int), mesh.indices.size(), file) ==
                   mesh.indices.size(),
               "fwrite");
    require_io(std::fflush(file) == 0, "fflush");
}

void read_binary_limit(FILE* file, const synthetic_mesh& mesh, fresh_arrays& into) {
    into.allocate(mesh);
    require_io(std::fread(into.coordinates, sizeof(double), mesh.coordinates.size(), file) ==
                   mesh.coordinates.size(),
               "fread");
    require_io(
        std::fread(into.indices, sizeof(int), mesh.indices.size(), file) == mesh.indices.size(),
        "fread");
}

// Values as text, each followed by a space, through a buffer that goes out when full.
class text_limit_writer {
  public:
    explicit text_limit_writer(FILE* file) : file_(file), buffer_(text_buffer_bytes) {}

    template <typename Value>
    void write_all(const std::vector<Value>& values) {
        for (const Value value : values) {
            if (used_ + 32 > buffer_.size()) {
                drain();
            }
            char* const start = buffer_.data() + used_;
            char* const end = std::to_chars(start, start + 31, value).ptr;
            *end = ' ';
            used_ += static_cast<std::size_t>(end - start) + 1;
        }
    }
    void finish() {
        drain();
        require_io(std::fflush(file_) == 0, "fflush");
    }

  private:
    void drain() {
        require_io(std::fwrite(buffer_.data(), 1, used_, file_) == used_, "fwrite");
        used_ = 0;
    }
    FILE* file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

void write_text_limit(FILE* file, const synthetic_mesh& mesh) {
    text_limit_writer writer(file);
    writer.write_all(mesh.coordinates);
    writer.write_all(mesh.indices);
    writer.finish();
}

// Values parsed straight out of a buffer refilled with fread. The buffer always holds a whole
// number and the space after it, unless the file ends first: what is left of it moves to the
// front before each refill.
class text_limit_reader {
  public:
    explicit text_limit_reader(FILE* file) : file_(file), buffer_(text_buffer_bytes) {}

    template <typename Value>
    void read_all(Value* values, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = next<Value>();
        }
    }

  private:
    static constexpr std::size_t longest_number = 64;

    template <typename Value>
    Value next() {
        if (end_ - begin_ < longest_number && !at_end_) {
            refill();
        }
        while (begin_ < end_ && buffer_[begin_] == ' ') {
            ++begin_;
        }
        Value value{};
        const std::from_chars_result parsed =
            std::from_chars(buffer_.data() + begin_, buffer_.data() + end_, value);
        if (parsed.ec != std::errc()) {
            throw std::runtime_error("the limit's text file holds something not a number");
        }
        begin_ = static_cast<std::size_t>(parsed.ptr - buffer_.data());
        return value;
    }
    void refill() {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        end_ += got;
        at_end_ = got == 0;
    }
    FILE* file_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
};

void read_text_limit(FILE* file, const synthetic_mesh& mesh, fresh_arrays& into) {
    into.allocate(mesh);
    text_limit_reader reader(file);
    reader.read_all(into.coordinates, mesh.coordinates.size());
    reader.read_all(into.indices, mesh.indices.size());
}

void write_limit(Encoding mode, FILE* file, const synthetic_mesh& mesh) {
    if (mode == Encoding::ascii) {
        write_text_limit(file, mesh);
    } else {
        write_binary_limit(file, mesh);
    }
}

void read_limit(Encoding mode, FILE* file, const synthetic_mesh& mesh, fresh_arrays& into) {
    if (mode == Encoding::ascii) {
        read_text_limit(file, mesh, into);
    } else {
        read_binary_limit(file, mesh, into);
    }
}

void report_file_size(benchmark::State& state, const scratch_file& file,
                      const synthetic_mesh& mesh) {
    const long long bytes = file.size();
    state.counters["file_MiB"] = static_cast<double>(bytes) / mebibyte;
    state.counters["file_over_24V12T"] =
        static_cast<double>(bytes) / static_cast<double>(mesh.payload_bytes());
    state.counters["file_extra_bytes"] = static_cast<double>(bytes - mesh.payload_bytes());
}

void save(benchmark::State& state, long long triangles, Encoding mode) {
    saved_model model(mesh_of_size(triangles));
    const scratch_file ours(std::string("save-ours.") + save_file_encoding_name(mode));
    const scratch_file limit(std::string("save-limit.") + save_file_encoding_name(mode));
    paired_totals totals;
    for (auto _ : state) {
        open_stream our_stream(ours, "wb");
        open_stream limit_stream(limit, "wb");
        totals.time_pair(
            state,
            [&] {
                require_ok(api_save_entities(our_stream.get(), text_mode_of(mode), model.entities),
                           "api_save_entities");
            },
            [&] { write_limit(mode, limit_stream.get(), model.mesh); });
    }
    totals.report(state, mode == Encoding::ascii ? "to_chars" : "fwrite",
                  model.mesh.triangle_count);
    report_file_size(state, ours, model.mesh);
}

void restore(benchmark::State& state, long long triangles, Encoding mode) {
    saved_model model(mesh_of_size(triangles));
    const scratch_file ours(std::string("restore-ours.") + save_file_encoding_name(mode));
    const scratch_file limit(std::string("restore-limit.") + save_file_encoding_name(mode));
    save_model(model, mode, ours);
    {
        open_stream stream(limit, "wb");
        write_limit(mode, stream.get(), model.mesh);
    }
    paired_totals totals;
    fresh_arrays limit_arrays;
    bool identical = true;
    long long round = 0;
    for (auto _ : state) {
        const auto limit_read = [&] {
            open_stream stream(limit, "rb");
            return seconds_of([&] { read_limit(mode, stream.get(), model.mesh, limit_arrays); });
        };
        double our_time = 0;
        double limit_time = 0;
        if (round++ % 2 == 0) {
            limit_time = limit_read();
            identical = restore_and_drop(mode, ours, model.mesh, our_time) && identical;
        } else {
            identical = restore_and_drop(mode, ours, model.mesh, our_time) && identical;
            limit_time = limit_read();
        }
        if (!limit_arrays.same_as(model.mesh)) {
            throw std::runtime_error("the limit read back other values than it wrote");
        }
        limit_arrays.release();
        totals.add(state, our_time, limit_time);
    }
    totals.report(state, mode == Encoding::ascii ? "from_chars" : "fread",
                  model.mesh.triangle_count);
    state.counters["bit_identical"] = identical ? 1 : 0;
    report_file_size(state, ours, model.mesh);
}

enum class direction { save, restore };

// Resident memory during one save or one restore, measured in a forked child so that the peaks of
// earlier benchmarks do not count. Before a save the model is already resident, so all of the
// rise is beyond the model; a restore makes the model, so its size is taken off the rise.
void peak_memory(benchmark::State& state, long long triangles, direction way, Encoding mode) {
    saved_model model(mesh_of_size(triangles));
    const scratch_file file(std::string("peak.") + save_file_encoding_name(mode));
    save_model(model, mode, file);
    long long rise = -1;
    for (auto _ : state) {
        const double seconds = seconds_of([&] {
            rise = peak_rise_in_child([&] {
                if (way == direction::save) {
                    save_model(model, mode, file);
                } else {
                    open_stream stream(file, "rb");
                    ENTITY_LIST restored;
                    require_ok(api_restore_entities(stream.get(), text_mode_of(mode), restored),
                               "api_restore_entities");
                }
            });
        });
        state.SetIterationTime(seconds);
    }
    if (rise < 0) {
        throw std::runtime_error("the child that measured resident memory failed");
    }
    const long long beyond_model = way == direction::save ? rise : rise - model.tracked_bytes;
    state.counters["model_MiB"] = static_cast<double>(model.tracked_bytes) / mebibyte;
    state.counters["rss_rise_MiB"] = static_cast<double>(rise) / mebibyte;
    state.counters["peak_over_model_MiB"] = static_cast<double>(beyond_model) / mebibyte;
}

// The kernel's number of file threads for the life of one benchmark run (0: its default).
class file_threads {
  public:
    file_threads(benchmark::State& state, int threads) {
        tavi_set_file_threads(threads);
        state.counters["file_threads"] = tavi_file_threads();
    }
    ~file_threads() { tavi_set_file_threads(0); }
    file_threads(const file_threads&) = delete;
    file_threads& operator=(const file_threads&) = delete;
};

template <int threads>
void save_binary(benchmark::State& state, long long triangles) {
    const file_threads setting(state, threads);
    save(state, triangles, Encoding::binary);
}
template <int threads>
void save_text(benchmark::State& state, long long triangles) {
    const file_threads setting(state, threads);
    save(state, triangles, Encoding::ascii);
}
template <int threads>
void restore_binary(benchmark::State& state, long long triangles) {
    const file_threads setting(state, threads);
    restore(state, triangles, Encoding::binary);
}
template <int threads>
void restore_text(benchmark::State& state, long long triangles) {
    const file_threads setting(state, threads);
    restore(state, triangles, Encoding::ascii);
}

template <int threads>
void register_with_threads(const std::string& suffix) {
    register_sized("save/binary" + suffix, save_binary<threads>, bulk_plans,
                   benchmark::kMillisecond);
    register_sized("restore/binary" + suffix, restore_binary<threads>, bulk_plans,
                   benchmark::kMillisecond);
    register_sized("save/text" + suffix, save_text<threads>, bulk_plans, benchmark::kMillisecond);
    register_sized("restore/text" + suffix, restore_text<threads>, bulk_plans,
                   benchmark::kMillisecond);
}
void peak_save_binary(benchmark::State& state, long long triangles) {
    peak_memory(state, triangles, direction::save, Encoding::binary);
}
void peak_save_text(benchmark::State& state, long long triangles) {
    peak_memory(state, triangles, direction::save, Encoding::ascii);
}
void peak_restore_binary(benchmark::State& state, long long triangles) {
    peak_memory(state, triangles, direction::restore, Encoding::binary);
}
void peak_restore_text(benchmark::State& state, long long triangles) {
    peak_memory(state, triangles, direction::restore, Encoding::ascii);
}

}  // namespace

void register_savefile_benchmarks() {
    const std::vector<size_plan> once = {
        {small_size, 1, 1}, {middle_size, 1, 1}, {large_size, 1, 1}};
    register_with_threads<0>("");
    register_with_threads<1>("/threads:1");
    register_with_threads<4>("/threads:4");
    register_sized("peak_memory/save/binary", peak_save_binary, once, benchmark::kMillisecond);
    register_sized("peak_memory/restore/binary", peak_restore_binary, once,
                   benchmark::kMillisecond);
    register_sized("peak_memory/save/text", peak_save_text, once, benchmark::kMillisecond);
    register_sized("peak_memory/restore/text", peak_restore_text, once, benchmark::kMillisecond);
}

}  // namespace bench
