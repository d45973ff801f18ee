// The plain repairs of a triangle set, in their fixed order: merging vertices of the same bits,
// dropping degenerate, duplicate and unused elements, and orienting.
#include "mesh_repair.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>

#include <array>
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

// Turns each closed piece that encloses a negative volume inside out.
void face_closed_pieces_outward(TriangleMesh& mesh, const Pieces& pieces,
                                std::vector<char>& flipped) {
    const std::vector<int>& piece_of = pieces.topology.component_of;
    for (int triangle = 0; triangle < mesh.triangle_count(); ++triangle) {
        const int piece = piece_of.empty() ? -1 : piece_of[triangle];
        if (piece >= 0 && pieces.geometry.component_volumes[piece] < 0) {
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
    face_closed_pieces_outward(mesh, pieces, flipped);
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
