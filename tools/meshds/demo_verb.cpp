// demo: a sphere stored in a model, copied, changed, undone and redone, saved in both encodings and
// proved to come back bit for bit, and pictured.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "ZEMOTaviMeshDS.h"
#include "report.h"
#include "tavi_model.h"
#include "tool_error.h"
#include "verbs.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during the demo cannot make an
// interval negative.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The frequency fixes the size of the mesh: 20 · frequency² triangles and, with shared points
// stored once, 10 · frequency² + 2 vertices. A frequency of 2 gives 80 triangles and 42 vertices.
struct Sphere {
    double radius;
    std::array<double, 3> centre;
    int frequency;  // each face of the icosahedron becomes frequency² triangles
};

// The corners and faces of an icosahedron around the origin.
const std::array<std::array<double, 3>, 12>& icosahedron_corners() {
    // The golden ratio, about 1.618. With it the twelve corners lie equally far from the origin,
    // √(1 + t²) or about 1.902, and neighbouring corners are 2 apart.
    static const double t = (1 + std::sqrt(5.0)) / 2;
    static const std::array<std::array<double, 3>, 12> corners = {{{-1, t, 0},
                                                                   {1, t, 0},
                                                                   {-1, -t, 0},
                                                                   {1, -t, 0},
                                                                   {0, -1, t},
                                                                   {0, 1, t},
                                                                   {0, -1, -t},
                                                                   {0, 1, -t},
                                                                   {t, 0, -1},
                                                                   {t, 0, 1},
                                                                   {-t, 0, -1},
                                                                   {-t, 0, 1}}};
    return corners;
}

// Rows of indices into icosahedron_corners, so the order of the corners there must not change
// alone. Each face runs counterclockwise seen from outside, and an edge shared by two faces is
// walked in opposite directions by them, as 0-5 in {0, 5, 1} and 5-0 in {0, 11, 5}. That keeps the
// sphere consistently oriented.
constexpr int kFaces[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                               {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                               {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                               {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};

// Builds a geodesic sphere: every icosahedron face is cut into a triangular grid whose points are
// pushed out to the sphere. A grid point is named by its weights on the corners, so faces that
// share an edge share its points.
class SphereBuilder {
  public:
    // A builder is good for one mesh: build moves mesh_ out but leaves points_ filled with indices
    // into it.
    explicit SphereBuilder(const Sphere& sphere) : sphere_(sphere) {}

    // Reports to `progress` how many of the icosahedron's 20 faces are done.
    TriangleMesh build(Progress& progress) {
        const int n = sphere_.frequency;
        progress.stage("making a sphere", 20);
        for (const auto& face : kFaces) {
            // The face's place in the table is the number of faces finished before it, 0 to 19.
            progress.update(static_cast<std::uint64_t>(&face - kFaces), 20);
            // Row i holds n - i triangles pointing one way and n - i - 1 filling the gaps between
            // them, which adds up to n² for a face. For n = 2 the rows give 2 + 1 and 1 + 0, four
            // in all.
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n - i; ++j) {
                    // A step {i, j} goes i places towards the face's second corner and j towards
                    // its third. This order of the three points, and that of the gap triangle
                    // below, keeps the winding of the face.
                    triangle(face, {i, j}, {i + 1, j}, {i, j + 1});
                    // The last triangle of a row has no gap after it; without this test the gap
                    // triangle would reach past the face's edge and get a negative weight.
                    if (j < n - i - 1) {
                        triangle(face, {i + 1, j}, {i + 1, j + 1}, {i, j + 1});
                    }
                }
            }
        }
        return std::move(mesh_);
    }

  private:
    using Step = std::array<int, 2>;
    using Key = std::array<int, 6>;

    void triangle(const int* face, Step a, Step b, Step c) {
        for (const Step& step : {a, b, c}) {
            mesh_.indices.push_back(point(face, step));
        }
    }

    // Returns the index of a grid point, adding its coordinates the first time it is met. Points
    // are matched by whole-number weights and not by coordinates, because two faces could round
    // the same point differently and leave a seam.
    int point(const int* face, Step step) {
        const int weights[3] = {sphere_.frequency - step[0] - step[1], step[0], step[1]};
        std::array<std::pair<int, int>, 3> named;
        for (int corner = 0; corner < 3; ++corner) {
            // A corner of weight 0 has no influence on the point, so its name is replaced by -1;
            // otherwise the third corner, which differs between the two faces at an edge, would
            // make two keys of one point.
            named[corner] = {weights[corner] == 0 ? -1 : face[corner], weights[corner]};
        }
        // Sorting removes the order in which a face lists its corners. At frequency 2 the middle
        // of edge 0-5 has weights {1, 0, 1} on face {0, 11, 5} and {1, 1, 0} on {0, 5, 1}; both
        // become (-1, 0), (0, 1), (5, 1).
        std::sort(named.begin(), named.end());
        const Key key = {named[0].first,  named[0].second, named[1].first,
                         named[1].second, named[2].first,  named[2].second};
        const auto found = points_.find(key);
        if (found != points_.end()) {
            return found->second;
        }
        // Must be read before add_coordinates appends the point: the count so far is the new
        // point's index.
        const int index = mesh_.vertex_count();
        points_.emplace(key, index);
        add_coordinates(face, weights);
        return index;
    }

    // The weighted sum of the corners is not divided by the frequency, since scaling to the radius
    // cancels any common factor. The length cannot be 0: the weights are not negative, their sum
    // is positive and the corners of a face lie on one side of the origin.
    void add_coordinates(const int* face, const int* weights) {
        std::array<double, 3> p = {0, 0, 0};
        for (int corner = 0; corner < 3; ++corner) {
            for (int axis = 0; axis < 3; ++axis) {
                p[axis] += weights[corner] * icosahedron_corners()[face[corner]][axis];
            }
        }
        const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        for (int axis = 0; axis < 3; ++axis) {
            mesh_.coordinates.push_back(sphere_.centre[axis] + sphere_.radius * p[axis] / length);
        }
    }

    Sphere sphere_;
    TriangleMesh mesh_;
    std::map<Key, int> points_;
};

int set_count(ENTITY* body) {
    int count = 0;
    require_ok(api_xtavi_mesh_get_number_triangle_sets(body, count), "cannot count sets");
    return count;
}

// Compares bits, not numbers: 0.0 and -0.0 count as different, while a NaN equals itself when its
// bits came back. The order of the sets matters too.
bool same_sets(const std::vector<TriangleSetView>& original,
               const std::vector<TriangleSetView>& restored) {
    if (original.size() != restored.size()) {
        return false;
    }
    for (std::size_t i = 0; i < original.size(); ++i) {
        const TriangleSetView& a = original[i];
        const TriangleSetView& b = restored[i];
        // Counts are compared first so that both memcmp calls below read equally long arrays.
        if (a.vertex_count != b.vertex_count || a.triangle_count != b.triangle_count ||
            (a.coordinates == nullptr) != (b.coordinates == nullptr)) {
            return false;
        }
        // A vertex takes 24 bytes (three doubles) and a triangle 12 (three ints); the ULL keeps
        // the products from overflowing an int. Where both sides have no coordinates, equal counts
        // are enough.
        if (a.coordinates != nullptr &&
            (std::memcmp(a.coordinates, b.coordinates, 24ULL * a.vertex_count) != 0 ||
             std::memcmp(a.indices, b.indices, 12ULL * a.triangle_count) != 0)) {
            return false;
        }
    }
    return true;
}

// Keeps the first failure and ignores later ones, so the demo runs to its end and reports the
// earliest cause.
struct Proof {
    std::string failure;  // empty while everything holds
    void require(bool holds, const std::string& what) {
        if (!holds && failure.empty()) {
            failure = what;
        }
    }
};

struct SavedModel {
    std::string path;
    long long bytes = 0;
    double save_seconds = 0, restore_seconds = 0;
};

// `held` is what the bodies hold in all.
SavedModel save_and_prove(ModelSession& session, const std::vector<ENTITY*>& bodies,
                          const Totals& held, const std::string& path, Encoding encoding,
                          Proof& proof, Progress& progress) {
    SavedModel saved;
    saved.path = path;
    Clock::time_point start = Clock::now();
    save_model_file(path, bodies, encoding, expected_model_bytes(held, encoding), progress);
    saved.save_seconds = seconds_since(start);
    // This overload throws when the size cannot be read, which ends the demo as a failure instead
    // of a failed proof.
    saved.bytes = static_cast<long long>(std::filesystem::file_size(path));
    start = Clock::now();
    const RestoredModel restored = session.restore(path, progress);
    saved.restore_seconds = seconds_since(start);
    const std::string name = encoding_name(encoding);
    proof.require(restored.encoding == encoding, name + " model read back as the other encoding");
    proof.require(restored.bodies.size() == bodies.size(),
                  name + " model restored " + std::to_string(restored.bodies.size()) +
                      " mesh bodies instead of " + std::to_string(bodies.size()));
    // Bounded by both lists, because a wrong number of bodies has been noted above but does not
    // stop the loop.
    for (std::size_t body = 0; body < bodies.size() && body < restored.bodies.size(); ++body) {
        proof.require(same_sets(triangle_sets(bodies[body]), triangle_sets(restored.bodies[body])),
                      name + " model: body " + std::to_string(body) +
                          " came back with different triangle sets");
    }
    return saved;
}

// An empty directory leaves the bare name, and a trailing slash is not doubled: "out" and "out/"
// both give "out/demo.png".
std::string joined(const std::string& directory, const std::string& name) {
    return directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
}

struct DemoFigures {
    int sphere_vertices = 0, sphere_triangles = 0;
    Totals totals;
    double make_seconds = 0, store_seconds = 0, render_seconds = 0;
    SavedModel text, binary;
    std::string picture;
};

// Stores the sphere in a body, copies the body (the copy lists the same set), then adds a second
// set to the body and undoes and redoes that change. Returns the body and its copy.
std::vector<ENTITY*> store_copy_undo_redo(ModelSession& session, const TriangleMesh& sphere,
                                          const TriangleMesh& moon, Proof& proof,
                                          DemoFigures& figures, Progress& progress) {
    progress.stage("storing the sphere in the model", 0);
    const Clock::time_point start = Clock::now();
    ENTITY* body = session.create_body();
    session.add_triangle_set(body, sphere);
    // Taken before the copy and the second set, so the time covers creating the body and storing
    // the sphere alone.
    figures.store_seconds = seconds_since(start);
    // The copy has to be made before the moon is added: it should list one set while the body ends
    // with two.
    ENTITY* copy = session.copy_body(body);
    proof.require(set_count(copy) == 1, "the copy does not list the body's triangle set");

    session.add_triangle_set(body, moon);
    int undone = 0, redone = 0;
    require_ok(api_undo(1, undone), "cannot undo");
    // Checks both the number of steps undone and the effect on the body, as either alone could
    // hide a failure of the other.
    proof.require(undone == 1 && set_count(body) == 1, "undo did not take the second set away");
    require_ok(api_redo(1, redone), "cannot redo");
    proof.require(redone == 1 && set_count(body) == 2, "redo did not bring the second set back");
    return {body, copy};
}

void print_summary(const DemoFigures& figures, const Proof& proof) {
    std::printf("meshds demo\n");
    std::printf("  mesh:    geodesic sphere, %s, %s, made in %s\n",
                counted(figures.sphere_vertices, "vertex", "vertices").c_str(),
                counted(figures.sphere_triangles, "triangle", "triangles").c_str(),
                seconds_text(figures.make_seconds).c_str());
    std::printf(
        "  model:   2 mesh bodies (one a copy), %s; stored in %s; undo and redo of a second set\n",
        figures.totals.text().c_str(), seconds_text(figures.store_seconds).c_str());
    for (const SavedModel* saved : {&figures.text, &figures.binary}) {
        std::printf("  saved:   %s, %s, written in %s, restored in %s\n", saved->path.c_str(),
                    byte_text(saved->bytes).c_str(), seconds_text(saved->save_seconds).c_str(),
                    seconds_text(saved->restore_seconds).c_str());
    }
    std::printf("  picture: %s, rendered in %s\n", figures.picture.c_str(),
                seconds_text(figures.render_seconds).c_str());
    if (proof.failure.empty()) {
        std::printf("  proof:   both encodings restored every triangle set bit for bit\n");
    } else {
        std::printf("  proof:   FAILED\n");
        // Pushes the summary out before the reason goes to standard error, so the two appear in
        // order on a terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "meshds: demo: %s\n", proof.failure.c_str());
    }
}

// A directory that already exists is no error.
void make_directory(const std::string& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        fail_work("cannot make the directory " + directory + ": " + error.message());
    }
}

// The session and the progress end with this function; what the summary needs is left in figures
// and proof as plain values.
void run_steps(const std::string& output_directory, DemoFigures& figures, Proof& proof) {
    ModelSession session;
    Progress progress;
    Clock::time_point start = Clock::now();
    // Frequency 71 gives 100,820 triangles and 50,412 vertices; the moon's 12 gives 2,880 and
    // 1,442. None of the radii and centres is exact in binary, so the text encoding must carry
    // full precision to pass. The centres are about 66.1 apart and the radii add up to 47.08, so
    // the spheres do not touch.
    const TriangleMesh sphere = SphereBuilder({37.71, {1.3, -2.7, 0.9}, 71}).build(progress);
    const TriangleMesh moon = SphereBuilder({9.37, {61.3, 14.1, 22.9}, 12}).build(progress);
    figures.make_seconds = seconds_since(start);
    figures.sphere_vertices = sphere.vertex_count();
    figures.sphere_triangles = sphere.triangle_count();

    const std::vector<ENTITY*> bodies =
        store_copy_undo_redo(session, sphere, moon, proof, figures, progress);
    // Taken after the redo, so the moon is included. The views are used again for the picture
    // after both models were restored, so the bodies must not change in between.
    const std::vector<std::vector<TriangleSetView>> pictured = sets_of_bodies(bodies);
    for (const std::vector<TriangleSetView>& sets : pictured) {
        figures.totals.add(sets);
    }
    figures.text =
        save_and_prove(session, bodies, figures.totals, joined(output_directory, "demo-text.tavi"),
                       Encoding::ascii, proof, progress);
    figures.binary = save_and_prove(session, bodies, figures.totals,
                                    joined(output_directory, "demo-binary.tavi"), Encoding::binary,
                                    proof, progress);

    figures.picture = joined(output_directory, "demo.png");
    start = Clock::now();
    render_png(figures.picture, pictured, RenderSettings(), progress);
    figures.render_seconds = seconds_since(start);
}

}  // namespace

void declare_demo(CLI::App& verb, DemoOptions& options) {
    // The default in this text is only words: without the option the field keeps the value
    // DemoOptions gave it, so the two must be changed together.
    verb.add_option("--output-dir", options.output_directory,
                    "where the models and the picture go (default: .)");
}

int run_demo(const DemoOptions& options) {
    // Done first, so an unusable directory is reported before the spheres are made.
    make_directory(options.output_directory);
    DemoFigures figures;
    Proof proof;
    run_steps(options.output_directory, figures, proof);
    print_summary(figures, proof);
    return proof.failure.empty() ? kExitDone : kExitProblemsFound;
}
