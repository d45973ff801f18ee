// The same mesh written and read by the open peer mesh library, with double-precision points, in
// its two binary formats, beside our binary save and restore of it in the same iterations. The
// peer's reading builds its half-edge connectivity, which is part of what a reader of that library
// pays; ours keeps the arrays as they are.
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_suite.h"
#include "bench_support.h"

namespace bench {

namespace {

// The library's default traits store points as floats; with doubles here a coordinate can come
// back with the same 64 bits, which peer_holds_bits_of checks.
struct double_precision : OpenMesh::DefaultTraits {
    typedef OpenMesh::Vec3d Point;
    typedef OpenMesh::Vec3d Normal;
};
using peer_mesh = OpenMesh::TriMesh_ArrayKernelT<double_precision>;

// The peer's copy of a synthetic mesh, built once per size.
const peer_mesh& peer_mesh_of(const synthetic_mesh& mesh) {
    // The key is the mesh's address, not its contents, so a mesh must stay in place and unchanged
    // once it has been asked for here.
    static std::map<const synthetic_mesh*, std::unique_ptr<peer_mesh>> made;
    // A first request inserts a null pointer, and the reference lets the code below fill that same
    // map entry.
    std::unique_ptr<peer_mesh>& built = made[&mesh];
    if (!built) {
        built = std::make_unique<peer_mesh>();
        std::vector<peer_mesh::VertexHandle> vertices;
        vertices.reserve(static_cast<std::size_t>(mesh.vertex_count));
        for (int i = 0; i < mesh.vertex_count; ++i) {
            const double* point = &mesh.coordinates[3 * static_cast<std::size_t>(i)];
            vertices.push_back(built->add_vertex(peer_mesh::Point(point[0], point[1], point[2])));
        }
        for (int i = 0; i < mesh.triangle_count; ++i) {
            const int* corner = &mesh.indices[3 * static_cast<std::size_t>(i)];
            // Vertices were added in order, so handle i is the mesh's vertex i. The peer leaves
            // out a triangle that would make an edge non-manifold, and the face count then fails
            // the later comparison.
            built->add_face(vertices[corner[0]], vertices[corner[1]], vertices[corner[2]]);
        }
    }
    return *built;
}

// The peer's writer reports the bytes of every file it writes on std::clog; the suite's report is
// its table, so that report goes nowhere while the peer writes.
class quiet_clog {
  public:
    quiet_clog() : kept_(std::clog.rdbuf(nullptr)) {}
    ~quiet_clog() {
        std::clog.rdbuf(kept_);
        // This has to follow the restored buffer: clearing a stream that has no buffer sets its
        // badbit again.
        std::clog.clear();
    }
    quiet_clog(const quiet_clog&) = delete;
    quiet_clog& operator=(const quiet_clog&) = delete;

  private:
    std::streambuf* kept_;
};

// Compares vertices in order and by bytes, so 0.0 and -0.0 differ. Of the triangles only the
// number is compared, not the corners.
bool peer_holds_bits_of(const peer_mesh& read, const synthetic_mesh& mesh) {
    if (static_cast<long long>(read.n_vertices()) != mesh.vertex_count ||
        static_cast<long long>(read.n_faces()) != mesh.triangle_count) {
        return false;
    }
    for (int i = 0; i < mesh.vertex_count; ++i) {
        const peer_mesh::Point& point = read.point(peer_mesh::VertexHandle(i));
        if (std::memcmp(point.data(), &mesh.coordinates[3 * static_cast<std::size_t>(i)],
                        3 * sizeof(double)) != 0) {
            return false;
        }
    }
    return true;
}

void peer_format(benchmark::State& state, long long triangles, const char* extension) {
    saved_model model(mesh_of_size(triangles));
    const peer_mesh& source = peer_mesh_of(model.mesh);
    const scratch_file ours("peer-ours.binary");
    // The peer chooses its file format by this extension.
    const scratch_file theirs(std::string("peer-theirs.") + extension);
    double our_save = 0, our_restore = 0, peer_write = 0, peer_read = 0;
    bool ours_identical = true;
    bool peer_identical = true;
    for (auto _ : state) {
        const double saved = save_model(model, Encoding::binary, ours);
        double restored = 0;
        // The restore stands left of && so that it runs in each iteration; the other way round,
        // one mismatch would skip it and leave its time at 0.
        ours_identical =
            restore_and_drop(Encoding::binary, ours, model.mesh, restored) && ours_identical;

        const double written = seconds_of([&] {
            OpenMesh::IO::Options options(OpenMesh::IO::Options::Binary);
            // Being local to the timed call, it puts the log's buffer back even when the throw
            // below leaves it.
            const quiet_clog quiet;
            if (!OpenMesh::IO::write_mesh(source, theirs.path(), options)) {
                throw std::runtime_error("the peer could not write " + theirs.path());
            }
        });
        // A new mesh each iteration, made outside the timing.
        peer_mesh read_back;
        const double read = seconds_of([&] {
            // The reader may change the options it is handed, so each read starts from new ones.
            OpenMesh::IO::Options options(OpenMesh::IO::Options::Binary);
            if (!OpenMesh::IO::read_mesh(read_back, theirs.path(), options)) {
                throw std::runtime_error("the peer could not read " + theirs.path());
            }
        });
        peer_identical = peer_holds_bits_of(read_back, model.mesh) && peer_identical;

        our_save += saved;
        our_restore += restored;
        peer_write += written;
        peer_read += read;
        // Only the peer's time counts as the iteration's; ours appears in the counters alone.
        state.SetIterationTime(written + read);
    }
    const double rounds = static_cast<double>(state.iterations());
    // Mean per iteration in milliseconds: 0.6 s over 3 iterations gives 200.
    state.counters["peer_write_ms"] = 1e3 * peer_write / rounds;
    state.counters["peer_read_ms"] = 1e3 * peer_read / rounds;
    state.counters["our_save_ms"] = 1e3 * our_save / rounds;
    state.counters["our_restore_ms"] = 1e3 * our_restore / rounds;
    // A ratio of totals, above 1 when the peer is slower: 80 ms against 20 ms gives 4.
    state.counters["peer_over_ours"] = (peer_write + peer_read) / (our_save + our_restore);
    state.counters["peer_file_MiB"] = static_cast<double>(theirs.size()) / (1024.0 * 1024.0);
    state.counters["our_file_MiB"] = static_cast<double>(ours.size()) / (1024.0 * 1024.0);
    state.counters["peer_bit_identical"] = peer_identical ? 1 : 0;
    state.counters["our_bit_identical"] = ours_identical ? 1 : 0;
}

void peer_om(benchmark::State& state, long long triangles) {
    peer_format(state, triangles, "om");
}

void peer_ply(benchmark::State& state, long long triangles) {
    peer_format(state, triangles, "ply");
}

}  // namespace

void register_peer_benchmarks() {
    const std::vector<size_plan> plans = {{small_size, 0, 3}, {middle_size, 2, 3}};
    register_sized("peer/om", peer_om, plans, benchmark::kMillisecond);
    register_sized("peer/ply", peer_ply, plans, benchmark::kMillisecond);
}

}  // namespace bench
