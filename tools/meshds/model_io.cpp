// The tool's part of the kernel's model: mesh bodies it makes, and model files restored and saved
// through a stream that counts the bytes for the progress bar.
#include "model_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "ZEMOMeshFiles.h"
#include "ZEMOTaviMeshDS.h"
#include "ZEMOTaviMeshSets.h"
#include "tavi_model.h"
#include "tool_error.h"
#if defined(_WIN32)
#include "counted_stream_windows.h"
#endif

namespace {

#if !defined(_WIN32)
constexpr std::size_t kStreamBuffer = 1 << 20;

// A plain stdio stream on a model file's descriptor, which it owns from here on. The kernel reads
// a model's large arrays from a regular file on several threads at once, with pread on the
// stream's descriptor; a stream of the tool's own functions, which would count the bytes as they
// pass, has no descriptor and would leave them to one thread copying through its buffer. So the
// stage's bytes are reported only when the whole model has been read.
class ModelInput {
  public:
    ModelInput(int descriptor, Progress& progress, std::uint64_t total)
        : progress_(progress), total_(total), stream_(fdopen(descriptor, "rb")) {
        if (stream_ == nullptr) {
            ::close(descriptor);
            throw std::bad_alloc();
        }
    }
    ~ModelInput() { std::fclose(stream_); }
    ModelInput(const ModelInput&) = delete;
    ModelInput& operator=(const ModelInput&) = delete;

    FILE* stream() const { return stream_; }

    // All there was to read has been read.
    void reached_end() { progress_.update(total_, total_); }

  private:
    Progress& progress_;
    const std::uint64_t total_;
    FILE* const stream_;
};

// A stdio stream that tells a Progress how far it has come: the kernel writes models through a
// FILE*, and this is the one place where the bytes can be counted as they pass. It passes
// everything on to another stream.
class CountedStream {
  public:
    CountedStream(FILE* destination, Progress& progress, std::uint64_t expected)
        : destination_(destination), progress_(progress), total_(expected) {
        buffer_.resize(kStreamBuffer);
        stream_ = fopencookie(this, "wb", {nullptr, write_bytes, nullptr, nullptr});
        if (stream_ == nullptr) {
            throw std::bad_alloc();
        }
        setvbuf(stream_, buffer_.data(), _IOFBF, buffer_.size());
    }
    ~CountedStream() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
    }
    CountedStream(const CountedStream&) = delete;
    CountedStream& operator=(const CountedStream&) = delete;

    FILE* stream() const { return stream_; }

    // Flushes what is buffered and closes the stream; false (errno set) when that fails. Once all
    // is written, the last report is the bytes written of as many, whatever was expected.
    bool close() {
        FILE* stream = stream_;
        stream_ = nullptr;
        const bool flushed = std::fflush(stream) == 0;
        const int flush_error = errno;
        const bool closed = std::fclose(stream) == 0;
        if (!flushed) {
            errno = flush_error;
            return false;
        }
        progress_.update(position_, position_);
        return closed;
    }

  private:
    // A total of 0 is not known and stays so; one that was expected too small grows.
    void moved_to(std::uint64_t position) {
        position_ = position;
        if (total_ != 0 && position_ > total_) {
            total_ = position_ + position_ / 8;
        }
        progress_.update(position_, total_);
    }

    // Answers the bytes passed on, fewer on a failure: stdio takes a short count as the error, and
    // a negative one would be read as a huge count (its callers hold it unsigned) and send it past
    // the end of the caller's array.
    static ssize_t write_bytes(void* cookie, const char* buffer, size_t size) {
        CountedStream& self = *static_cast<CountedStream*>(cookie);
        const size_t written = std::fwrite(buffer, 1, size, self.destination_);
        self.moved_to(self.position_ + written);
        return static_cast<ssize_t>(written);
    }

    FILE* destination_;
    Progress& progress_;
    std::uint64_t total_;
    std::uint64_t position_ = 0;
    std::vector<char> buffer_;
    FILE* stream_ = nullptr;
};
#else
// Windows reads through an ordinary stream on the file all the same; its counting stream follows
// the handle's position as it reads.
using ModelInput = CountedStream;
#endif

std::string system_error_text() {
    return std::strerror(errno);
}

// A text model starts with a word; a binary one with the length of its first identifier, a small
// binary integer.
Encoding sniff_encoding(const std::string& path, FILE* file) {
    const int first = std::fgetc(file);
    if (first == EOF) {
        fail_work("cannot restore " + path + ": the file is empty");
    }
    std::rewind(file);
    const bool printable = first >= 0x20 && first < 0x7f;
    const bool space = first == '\n' || first == '\r' || first == '\t';
    return printable || space ? Encoding::ascii : Encoding::binary;
}

int text_mode_of(Encoding encoding) {
    return encoding == Encoding::ascii ? 1 : 0;
}

}  // namespace

const char* encoding_name(Encoding encoding) {
    return encoding == Encoding::ascii ? "text" : "binary";
}

ModelSession::~ModelSession() {
    for (ENTITY* entity : entities_) {
        api_delete_entity(entity);
    }
    api_prune_history();
}

ENTITY* ModelSession::create_body() {
    return take([] {
        ENTITY* body = nullptr;
        require_ok(api_xtavi_mesh_create_entity(body), "cannot make a mesh body");
        return body;
    });
}

void ModelSession::add_triangle_set(ENTITY* body, const TriangleMesh& mesh) {
    // The API takes the arrays as non-const but only copies them.
    require_ok(api_xtavi_mesh_add_triangle_set(
                   body, mesh.vertex_count(), const_cast<double*>(mesh.coordinates.data()),
                   mesh.triangle_count(), const_cast<int*>(mesh.indices.data())),
               "cannot store a triangle set");
}

ENTITY* ModelSession::take(const std::function<ENTITY*()>& make) {
    // Room first, so that keeping what was made cannot fail.
    entities_.reserve(entities_.size() + 1);
    ENTITY* made = make();
    entities_.push_back(made);
    return made;
}

ENTITY* ModelSession::copy_body(ENTITY* body) {
    return take([body] {
        ENTITY* copy = nullptr;
        require_ok(api_copy_entity(body, copy), "cannot copy a mesh body");
        return copy;
    });
}

void ModelSession::discard(ENTITY* entity) {
    const auto held = std::find(entities_.begin(), entities_.end(), entity);
    if (held == entities_.end()) {
        return;
    }
    require_ok(api_delete_entity(entity), "cannot delete a mesh body");
    entities_.erase(held);
    require_ok(api_prune_history(), "cannot free a deleted mesh body");
}

RestoredModel ModelSession::restore(const std::string& path, Progress& progress) {
#if defined(_WIN32)
    const int descriptor = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    struct _stat64 status;
    const auto status_of = [&] { return _fstat64(descriptor, &status); };
#else
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    const auto status_of = [&] { return fstat(descriptor, &status); };
#endif
    if (descriptor < 0) {
        fail_work("cannot read " + path + ": " + system_error_text());
    }
    const std::uint64_t size = status_of() == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    progress.stage("reading " + path, size);
    ModelInput file(descriptor, progress, size);
    RestoredModel model;
    model.file_bytes = size;
    model.encoding = sniff_encoding(path, file.stream());
    ENTITY_LIST restored;
    require_ok(api_restore_entities(file.stream(), text_mode_of(model.encoding), restored),
               "cannot restore " + path + " (" + encoding_name(model.encoding) + " model)");
    file.reached_end();
    restored.init();
    entities_.reserve(entities_.size() + static_cast<std::size_t>(restored.count()));
    for (ENTITY* entity = restored.next(); entity != nullptr; entity = restored.next()) {
        entities_.push_back(entity);
        model.entities.push_back(entity);
        if (zemo_is_mesh_body(entity)) {
            model.bodies.push_back(entity);
        }
    }
    return model;
}

RestoredModel ModelSession::restore_with_bodies(const std::string& path, Progress& progress) {
    RestoredModel restored = restore(path, progress);
    if (restored.bodies.empty()) {
        fail_work(path + ": the model holds no mesh bodies");
    }
    return restored;
}

std::uint64_t expected_model_bytes(const Totals& held, Encoding encoding) {
    const std::uint64_t sets = static_cast<std::uint64_t>(held.sets);
    const std::uint64_t vertices = static_cast<std::uint64_t>(held.vertices);
    const std::uint64_t triangles = static_cast<std::uint64_t>(held.triangles);
    const std::uint64_t index_digits = std::to_string(held.vertices).size() + 1;
    return 1024 + (encoding == Encoding::binary ? 24 * vertices + 12 * triangles + 64 * sets
                                                : 60 * vertices + 3 * index_digits * triangles);
}

void save_model_file(const std::string& path, const std::vector<ENTITY*>& entities,
                     Encoding encoding, std::uint64_t expected_bytes, Progress& progress) {
    ENTITY_LIST list;
    for (ENTITY* entity : entities) {
        list.add(entity);
    }
    progress.stage("writing " + path, expected_bytes);
    meshfiles::OutputFile file(path);
    {
        CountedStream counted(file.stream(), progress, expected_bytes);
        require_ok(api_save_entities(counted.stream(), text_mode_of(encoding), list),
                   "cannot write " + path);
        if (!counted.close()) {
            fail_work("cannot write " + path + ": " + system_error_text());
        }
    }
    progress.commit(file, path);
}

std::vector<TriangleSetView> triangle_sets(ENTITY* body) {
    const ZEMOTaviMeshSets found = zemo_get_triangle_sets(body);
    require_ok(found.result,
               found.failed_position < 0
                   ? "cannot count the triangle sets of a mesh body"
                   : "cannot read triangle set " + std::to_string(found.failed_position));
    std::vector<TriangleSetView> sets;
    for (const ZEMOTaviMeshSetView& found_set : found.sets) {
        TriangleSetView set;
        set.declared_vertex_count = found_set.vertex_count;
        set.declared_triangle_count = found_set.triangle_count;
        set.coordinates = found_set.coordinates;
        set.indices = found_set.indices;
        if (set.holds_geometry()) {
            set.vertex_count = set.declared_vertex_count;
            set.triangle_count = set.declared_triangle_count;
        }
        sets.push_back(set);
    }
    return sets;
}

std::vector<std::vector<TriangleSetView>> sets_of_bodies(const std::vector<ENTITY*>& bodies) {
    std::vector<std::vector<TriangleSetView>> sets;
    for (ENTITY* body : bodies) {
        sets.push_back(triangle_sets(body));
    }
    return sets;
}
