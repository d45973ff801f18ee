// The plain repairs of a triangle set, in their fixed order: merging vertices of the same bits,
// dropping degenerate, duplicate and unused elements, and orienting.
#include "mesh_repair.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>

#include <array>
#include <cmath>
#include <utility>

#include "mesh_checks.h"
#include "mesh_geometry.h"
#include "mesh_topology.h"
#include "vertex_merge.h"
#include "vertex_stars.h"

namespace {

using Point = CGAL::Exact_predicates_inexact_constructions_kernel::Point_3;

TriangleSetView view_of(const TriangleMesh& mesh) {
    if (mesh.coordinates.empty() || mesh.indices.empty()) {
        return {};
    }
    return {mesh.vertex_count(), mesh.coordinates.data(), mesh.triangle_count(),
            mesh.indices.data()};
}

// Keeps the vertices `keep` marks, in order, and re-indexes the triangles; every triangle must
// use only kept vertices, or vertices `target` sends to kept ones.
void keep_vertices(TriangleMesh& mesh, const std::vector<char>& keep,
                   const std::vector<int>& target) {
    std::vector<int> renumbered(keep.size(), -1);
    std::vector<double> coordinates;
    coordinates.reserve(mesh.coordinates.size());
    int next = 0;
    for (std::size_t vertex = 0; vertex < keep.size(); ++vertex) {
        if (keep[vertex]) {
            renumbered[vertex] = next++;
            coordinates.insert(coordinates.end(), mesh.coordinates.begin() + 3 * vertex,
                               mesh.coordinates.begin() + 3 * vertex + 3);
        }
    }
    for (int& index : mesh.indices) {
        index = renumbered[target[index]];
    }
    mesh.coordinates = std::move(coordinates);
}

long long merge_vertices(TriangleMesh& mesh) {
    const std::vector<int> first = first_vertex_with_same_bits(view_of(mesh));
    std::vector<char> keep(first.size());
    long long merged = 0;
    for (std::size_t vertex = 0; vertex < first.size(); ++vertex) {
        keep[vertex] = first[vertex] == static_cast<int>(vertex);
        merged += keep[vertex] ? 0 : 1;
    }
    keep_vertices(mesh, keep, first);
    return merged;
}

// Drops the triangles `drop` marks; the count dropped.
long long drop_triangles(TriangleMesh& mesh, const std::vector<char>& drop) {
    std::size_t kept = 0;
    for (std::size_t triangle = 0; triangle < drop.size(); ++triangle) {
        if (!drop[triangle]) {
            for (int corner = 0; corner < 3; ++corner) {
                mesh.indices[3 * kept + corner] = mesh.indices[3 * triangle + corner];
            }
            ++kept;
        }
    }
    mesh.indices.resize(3 * kept);
    return static_cast<long long>(drop.size() - kept);
}

long long drop_degenerate(TriangleMesh& mesh) {
    const TriangleSetView view = view_of(mesh);
    std::vector<char> drop(static_cast<std::size_t>(mesh.triangle_count()));
    for (int triangle = 0; triangle < mesh.triangle_count(); ++triangle) {
        drop[triangle] = is_degenerate(view, 0, triangle);
    }
    return drop_triangles(mesh, drop);
}

long long drop_duplicates(TriangleMesh& mesh) {
    const TriangleSetView view = view_of(mesh);
    SetSoundness soundness = check_soundness(view, 0);
    const std::vector<char> before = soundness.kept;
    find_duplicate_triangles(view, 0, VertexStars(view, 0, soundness.kept), soundness);
    std::vector<char> drop(before.size());
    for (std::size_t triangle = 0; triangle < before.size(); ++triangle) {
        drop[triangle] = before[triangle] && !soundness.kept[triangle];
    }
    return drop_triangles(mesh, drop);
}

long long drop_unreferenced(TriangleMesh& mesh) {
    std::vector<char> used(static_cast<std::size_t>(mesh.vertex_count()), 0);
    for (int index : mesh.indices) {
        used[index] = 1;
    }
    std::vector<int> same(used.size());
    long long dropped = 0;
    for (std::size_t vertex = 0; vertex < used.size(); ++vertex) {
        same[vertex] = static_cast<int>(vertex);
        dropped += used[vertex] ? 0 : 1;
    }
    keep_vertices(mesh, used, same);
    return dropped;
}

void flip(TriangleMesh& mesh, long long triangle) {
    std::swap(mesh.indices[3 * triangle + 1], mesh.indices[3 * triangle + 2]);
}

// Whether the triangle's corners are three different vertices: only those are oriented.
bool has_three_vertices(const int* corners) {
    return corners[0] != corners[1] && corners[1] != corners[2] && corners[0] != corners[2];
}

// Marks the polygons the orientation reverses. The library copies its visitor, so the marks live
// outside it.
struct ReversalVisitor : CGAL::Polygon_mesh_processing::Default_orientation_visitor {
    std::vector<char>* reversed;
    void polygon_orientation_reversed(std::size_t polygon) { (*reversed)[polygon] ^= 1; }
};

// The geometry library's soup orientation of the triangles with three different vertices; the
// others stay as they are. The count of vertices it copied; `flipped` marks the reversed triangles.
long long orient_soup(TriangleMesh& mesh, std::vector<char>& flipped) {
    std::vector<Point> points;
    points.reserve(static_cast<std::size_t>(mesh.vertex_count()));
    for (std::size_t value = 0; value < mesh.coordinates.size(); value += 3) {
        points.emplace_back(mesh.coordinates[value], mesh.coordinates[value + 1],
                            mesh.coordinates[value + 2]);
    }
    std::vector<std::array<std::size_t, 3>> polygons;
    std::vector<int> triangle_of;
    for (int triangle = 0; triangle < mesh.triangle_count(); ++triangle) {
        const int* corners = mesh.indices.data() + 3 * static_cast<long long>(triangle);
        if (has_three_vertices(corners)) {
            polygons.push_back({static_cast<std::size_t>(corners[0]),
                                static_cast<std::size_t>(corners[1]),
                                static_cast<std::size_t>(corners[2])});
            triangle_of.push_back(triangle);
        }
    }
    std::vector<char> reversed(polygons.size(), 0);
    ReversalVisitor visitor;
    visitor.reversed = &reversed;
    const std::size_t vertices_before = points.size();
    CGAL::Polygon_mesh_processing::orient_polygon_soup(points, polygons,
                                                       CGAL::parameters::visitor(visitor));
    for (std::size_t copy = vertices_before; copy < points.size(); ++copy) {
        // The copies are of the soup's own points, which hold the coordinates' very bits.
        mesh.coordinates.insert(mesh.coordinates.end(),
                                {points[copy].x(), points[copy].y(), points[copy].z()});
    }
    for (std::size_t polygon = 0; polygon < polygons.size(); ++polygon) {
        int* corners = mesh.indices.data() + 3 * static_cast<long long>(triangle_of[polygon]);
        for (int corner = 0; corner < 3; ++corner) {
            corners[corner] = static_cast<int>(polygons[polygon][corner]);
        }
        flipped[triangle_of[polygon]] ^= reversed[polygon];
    }
    return static_cast<long long>(points.size() - vertices_before);
}

// The pieces of a mesh, whether they are consistent, and the volume each encloses.
struct Pieces {
    SetTopology topology;
    SetGeometry geometry;
};

Pieces pieces_of(const TriangleMesh& mesh) {
    const TriangleSetView view = view_of(mesh);
    SetSoundness soundness = check_soundness(view, 0);
    Pieces pieces;
    {
        const VertexStars stars(view, 0, soundness.kept);
        find_duplicate_triangles(view, 0, stars, soundness);
        pieces.topology = analyse_topology(view, 0, stars, soundness.kept);
    }
    pieces.geometry = measure_geometry(view, 0, pieces.topology);
    return pieces;
}

const double* point_of(const TriangleMesh& mesh, int vertex) {
    return mesh.coordinates.data() + 3 * static_cast<long long>(vertex);
}

// The solid angle the triangle a b c spans seen from `eye`, signed by the triangle's orientation.
double solid_angle(const double* eye, const double* a, const double* b, const double* c) {
    double u[3], v[3], w[3];
    for (int axis = 0; axis < 3; ++axis) {
        u[axis] = a[axis] - eye[axis];
        v[axis] = b[axis] - eye[axis];
        w[axis] = c[axis] - eye[axis];
    }
    auto dot = [](const double* x, const double* y) {
        return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
    };
    const double lu = std::sqrt(dot(u, u)), lv = std::sqrt(dot(v, v)), lw = std::sqrt(dot(w, w));
    const double triple = u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                          u[2] * (v[0] * w[1] - v[1] * w[0]);
    const double below = lu * lv * lw + dot(u, v) * lw + dot(u, w) * lv + dot(v, w) * lu;
    return 2 * std::atan2(triple, below);
}

// The triangles and box of each piece that bounds a volume, and a vertex only it uses (-1 when
// it has none): the point that tells whether another piece encloses it.
struct Shell {
    std::vector<int> triangles;
    BoundingBox box;
    int own_vertex = -1;
};

std::vector<Shell> shells_of(const TriangleMesh& mesh, const Pieces& pieces) {
    const ZeroedArray<int>& piece_of = pieces.topology.component_of;
    const std::vector<double>& volumes = pieces.geometry.component_volumes;
    std::vector<Shell> shells(volumes.size());
    constexpr int kNoPiece = -1, kSeveralPieces = -2;
    std::vector<int> user(static_cast<std::size_t>(mesh.vertex_count()), kNoPiece);
    for (int triangle = 0; triangle < mesh.triangle_count(); ++triangle) {
        const int piece = piece_of.empty() ? -1 : piece_of[triangle];
        if (piece < 0) {
            continue;
        }
        for (int corner = 0; corner < 3; ++corner) {
            int& used_by = user[mesh.indices[3 * static_cast<long long>(triangle) + corner]];
            used_by = used_by == kNoPiece || used_by == piece ? piece : kSeveralPieces;
        }
        if (!std::isnan(volumes[piece])) {
            shells[piece].triangles.push_back(triangle);
        }
    }
    for (Shell& shell : shells) {
        for (const int triangle : shell.triangles) {
            for (int corner = 0; corner < 3; ++corner) {
                const int vertex = mesh.indices[3 * static_cast<long long>(triangle) + corner];
                shell.box.add_point(point_of(mesh, vertex));
                if (shell.own_vertex < 0 && user[vertex] >= 0) {
                    shell.own_vertex = vertex;
                }
            }
        }
    }
    return shells;
}

bool box_holds(const BoundingBox& box, const double* xyz) {
    for (int axis = 0; axis < 3; ++axis) {
        if (!(box.min[axis] <= xyz[axis] && xyz[axis] <= box.max[axis])) {
            return false;
        }
    }
    return true;
}

// Whether `shell` winds around `eye`: its winding number is near 1 (or -1 inside out) there.
bool encloses(const TriangleMesh& mesh, const Shell& shell, const double* eye) {
    constexpr double kPi = 3.14159265358979323846;
    if (shell.triangles.empty() || !box_holds(shell.box, eye)) {
        return false;
    }
    double angle = 0;
    for (const int triangle : shell.triangles) {
        const int* corners = mesh.indices.data() + 3 * static_cast<long long>(triangle);
        angle += solid_angle(eye, point_of(mesh, corners[0]), point_of(mesh, corners[1]),
                             point_of(mesh, corners[2]));
    }
    return std::fabs(angle) > 2 * kPi;
}

// Turns each piece that bounds a volume so that it bounds it: a piece inside an even number of
// others (none, for the outermost) faces outward, a piece inside an odd number faces inward, as
// a cavity's wall does.
void face_pieces_to_bound_volumes(TriangleMesh& mesh, const Pieces& pieces,
                                  std::vector<char>& flipped) {
    const std::vector<Shell> shells = shells_of(mesh, pieces);
    std::vector<char> reverse(shells.size(), 0);
    for (std::size_t piece = 0; piece < shells.size(); ++piece) {
        const double volume = pieces.geometry.component_volumes[piece];
        if (shells[piece].triangles.empty() || volume == 0) {
            continue;
        }
        int depth = 0;
        if (shells[piece].own_vertex >= 0) {
            const double* eye = point_of(mesh, shells[piece].own_vertex);
            for (std::size_t other = 0; other < shells.size(); ++other) {
                depth += other != piece && encloses(mesh, shells[other], eye) ? 1 : 0;
            }
        }
        reverse[piece] = (volume > 0) == (depth % 2 == 1) ? 1 : 0;
    }
    for (std::size_t piece = 0; piece < shells.size(); ++piece) {
        if (!reverse[piece]) {
            continue;
        }
        for (const int triangle : shells[piece].triangles) {
            flip(mesh, triangle);
            flipped[triangle] ^= 1;
        }
    }
}

void orient(TriangleMesh& mesh, RepairCounts& counts) {
    std::vector<char> flipped(static_cast<std::size_t>(mesh.triangle_count()), 0);
    Pieces pieces = pieces_of(mesh);
    // The soup orientation would change nothing on a consistent manifold, and it needs many times
    // the mesh's memory: it runs only where there is something to do.
    if (!pieces.topology.manifold() || !pieces.topology.oriented()) {
        counts.split_vertices = orient_soup(mesh, flipped);
        pieces = pieces_of(mesh);
    }
    face_pieces_to_bound_volumes(mesh, pieces, flipped);
    for (char reversed : flipped) {
        counts.flipped += reversed;
    }
}

}  // namespace

RepairedSet repair_set(const TriangleSetView& set, int base, const RepairOptions& options,
                       const std::function<void(const char*)>& stage) {
    auto begin = [&stage](const char* name) {
        if (stage) {
            stage(name);
        }
    };
    RepairedSet repaired;
    TriangleMesh& mesh = repaired.mesh;
    if (set.coordinates != nullptr && set.indices != nullptr) {
        mesh.coordinates.assign(set.coordinates, set.coordinates + 3LL * set.vertex_count);
        mesh.indices.assign(set.indices, set.indices + 3LL * set.triangle_count);
    }
    for (int& index : mesh.indices) {
        index -= base;
    }
    RepairCounts& counts = repaired.counts;
    if (options.merge_vertices) {
        begin("merging vertices");
        counts.merged_vertices = merge_vertices(mesh);
    }
    if (options.drop_degenerate) {
        begin("dropping degenerate");
        counts.degenerate = drop_degenerate(mesh);
    }
    if (options.drop_duplicates) {
        begin("dropping duplicates");
        counts.duplicates = drop_duplicates(mesh);
    }
    if (options.drop_unreferenced) {
        begin("dropping unused");
        counts.unreferenced = drop_unreferenced(mesh);
    }
    if (options.orient) {
        begin("orienting");
        orient(mesh, counts);
    }
    for (int& index : mesh.indices) {
        index += base;
    }
    return repaired;
}
