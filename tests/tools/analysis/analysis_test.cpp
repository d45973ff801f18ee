// The measures and repairs of meshds check and repair, called directly on small meshes that each
// have one property.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "json_report.h"
#include "mesh_analysis.h"
#include "mesh_repair.h"

namespace {

// Runs analyse_set and repair_set on hand-built meshes and compares the outcome with figures
// worked out beforehand. Small builders make the meshes, and view_of passes each one on to the
// analysis. The table in mesh_cases drives one parameterized test, which analyses a mesh, repairs
// it if the case names a repair, and analyses the result again. Nested cubes then check which way
// orienting turns each shell, and a last test renumbers the vertices of two touching triangles in
// every possible way to show that the holes found do not depend on the numbering.
const double nan_value = std::numeric_limits<double>::quiet_NaN();

// The unit cube's corner tetrahedron, every face counter-clockwise seen from outside.
TriangleMesh tetrahedron() {
    // Triangle 0 lies in the plane z = 0, triangle 1 in y = 0, triangle 2 in x = 0, and triangle 3
    // is the slanted face. The expected reports below name triangles, edges and vertices by these
    // numbers, so reordering anything here changes their texts. The volume is 1/6.
    return {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}};
}

// Works on a copy, so the caller's mesh stays as it was. The added indices are taken as they
// stand, not shifted: they count over the combined vertex list, so the first vertex added to the
// tetrahedron is 4, and added triangles can reuse corners 0 to 3. Either list may be empty.
TriangleMesh with(TriangleMesh mesh, const std::vector<double>& coordinates,
                  const std::vector<int>& indices) {
    mesh.coordinates.insert(mesh.coordinates.end(), coordinates.begin(), coordinates.end());
    mesh.indices.insert(mesh.indices.end(), indices.begin(), indices.end());
    return mesh;
}

// The tetrahedron's triangles, each with vertices of its own: what a file without shared
// vertices gives.
TriangleMesh unmerged_tetrahedron() {
    // The 12 corners become 12 vertices at only 4 distinct points, which is why merging them is
    // expected to remove 8.
    const TriangleMesh shared = tetrahedron();
    TriangleMesh soup;
    for (int corner = 0; corner < 12; ++corner) {
        const int vertex = shared.indices[corner];
        soup.coordinates.insert(soup.coordinates.end(), shared.coordinates.begin() + 3 * vertex,
                                shared.coordinates.begin() + 3 * vertex + 3);
        // Corner n uses vertex n, so the triangles are 0 1 2, 3 4 5, 6 7 8 and 9 10 11, and no two
        // of them share an edge by index.
        soup.indices.push_back(corner);
    }
    return soup;
}

// The view is built from pointers into the mesh's own vectors, so the mesh must stay alive and
// unresized for as long as the view is used.
TriangleSetView view_of(const TriangleMesh& mesh) {
    return {mesh.vertex_count(), mesh.coordinates.data(), mesh.triangle_count(),
            mesh.indices.data()};
}

// Gives one line for each problem, in the order the analysis lists them. The cases compare the
// whole list, so a problem that is extra, missing or out of order fails the test.
std::vector<std::string> report_of(const SetAnalysis& analysis) {
    std::vector<std::string> lines;
    for (const SetProblem& problem : analysis.problems) {
        lines.push_back(problem.location() + ": " + problem.description);
    }
    return lines;
}

// Each key of `expected` has the same value in `actual`; numbers compare within 1e-12.
void expect_subset(const nlohmann::ordered_json& expected, const nlohmann::ordered_json& actual) {
    // Keys found only in `actual` are ignored, which lets a case list just the figures that matter
    // to it.
    for (const auto& item : expected.items()) {
        // A missing key ends this function but not the test that called it. The check has to come
        // first, because indexing a const JSON object with an absent key is undefined.
        ASSERT_TRUE(actual.contains(item.key())) << item.key();
        const auto& value = actual[item.key()];
        // The type of the expected value decides the comparison: 0.0 is compared with the
        // tolerance, while 0, true and null must match exactly. A figure that may carry rounding
        // therefore has to be written with a decimal point in the case.
        if (item.value().is_number_float()) {
            EXPECT_NEAR(value.get<double>(), item.value().get<double>(), 1e-12) << item.key();
        } else {
            EXPECT_EQ(value, item.value()) << item.key();
        }
    }
}

// Comparing bytes tells -0.0 from 0.0, which == would treat as equal, and lets a NaN match an
// identical NaN. The sizes are compared first so that memcmp never reads past the shorter vector.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// What a sound tetrahedron measures; a repaired mesh must measure it again.
const char* const sound_tetrahedron = R"({"problems": 0, "closed": true, "manifold": true,
    "oriented": true, "self_intersecting": false, "components": 1, "euler_characteristic": 2,
    "volume": 0.16666666666666666})";

// One row of the table. The report and the measures are checked for every row, problems_json only
// when it is not null, and the last two fields only when `repair` has an option set. A row that
// names a repair must come out of it with no problems left, since the test expects an empty second
// report.
struct MeshCase {
    const char* name;
    TriangleMesh mesh;
    std::vector<std::string> report;  // every problem, as check words it
    const char* measures;             // the figures of the case, a part of measures_json
    const char* problems_json;        // the problems as JSON, where the case shows their shape
    RepairOptions repair;             // the repair that applies; none: nothing applies
    const char* repair_counts;        // what the repair reports
    std::vector<double> repaired_coordinates;
};

// Takes a pointer to the member to set, so one helper serves every option and the others keep
// their defaults.
RepairOptions only(bool RepairOptions::*repair) {
    RepairOptions options;
    options.*repair = true;
    return options;
}

// Decides whether the test runs its repair half. An option missing from this list would make a
// case that sets only that option skip its repair without failing.
bool any_repair(const RepairOptions& options) {
    return options.merge_vertices || options.drop_degenerate || options.drop_duplicates ||
           options.drop_unreferenced || options.orient;
}

// Spells out all six counts, so a case that expects one change also checks that the other counts
// are zero.
std::string counts_text(const RepairCounts& counts) {
    return std::to_string(counts.merged_vertices) + " merged, " +
           std::to_string(counts.degenerate) + " degenerate, " + std::to_string(counts.duplicates) +
           " duplicates, " + std::to_string(counts.unreferenced) + " unreferenced, " +
           std::to_string(counts.flipped) + " flipped, " + std::to_string(counts.split_vertices) +
           " split";
}

const std::vector<MeshCase>& mesh_cases() {
    const TriangleMesh tet = tetrahedron();
    const std::vector<double> tet_points = tet.coordinates;
    // A second tetrahedron on the other side of the edge 0 1 (the first turned half a turn
    // about the x axis), and one through the origin's opposite octant (the first mirrored in the
    // origin, its faces reversed to face outward again).
    const TriangleMesh edge_pair =
        with(tet, {0, -1, 0, 0, 0, -1}, {0, 4, 1, 0, 1, 5, 0, 5, 4, 1, 4, 5});
    // The two solids share vertex 0 but no edge. The case expects 2 components here and 1 for the
    // edge pair, so a common edge joins components and a common vertex does not. The repair splits
    // vertex 0, and the expected coordinates gain a second origin at their end.
    const TriangleMesh vertex_pair =
        with(tet, {-1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 4, 5, 0, 6, 4, 0, 5, 6, 4, 6, 5});
    // A small tetrahedron whose apex pokes through the slanted face 3 from outside: its three
    // sides cut that face.
    const TriangleMesh crossing =
        with(tet, {0.7, 0.4, 0.4, 0.4, 0.7, 0.4, 0.4, 0.4, 0.7, 0.2, 0.2, 0.2},
             {7, 5, 4, 7, 4, 6, 7, 6, 5, 4, 5, 6});
    // Swapping the last two corners turns triangle 3 from 1 2 3 into 1 3 2. It then runs each of
    // its three edges the same way as the neighbour there, which gives three disagreements, with
    // triangles 0, 1 and 2. The volume is expected as null, and orienting has to flip just this
    // one triangle back.
    TriangleMesh flipped = tet;
    std::swap(flipped.indices[10], flipped.indices[11]);
    // Three triangles on one edge, and the tetrahedron with a triangle hung on its edge 0 1: the
    // borders run from the shared edge's one end to its other, and close no hole.
    const TriangleMesh fin = {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, -1, -1},
                              {0, 1, 2, 1, 0, 3, 0, 1, 4}};
    // The new triangle 0 1 4 makes edge 0 1 shared by three triangles, and its other two edges, 1
    // 4 and 4 0, form the single open chain. The mesh is no longer closed, so the expected volume
    // is 0.0, although the tetrahedron within it is whole.
    const TriangleMesh hung = with(tet, {0, -1, -1}, {0, 1, 4});
    // The tetrahedron with its corner 0 written -0 in one triangle: a vertex of its own, at the
    // same point. And two triangles that meet only at the origin, one corner +0, the other -0.
    TriangleMesh signed_zero_corner = with(tet, {-0.0, 0, 0}, {});
    // Triangle 0 becomes 4 2 1. By index its edges to vertex 4 no longer match the edges 0 1 and 2
    // 0 of its neighbours, which leaves a loop of 4 boundary edges. The points still coincide, so
    // the triangles only touch, and no self-intersection may be reported.
    signed_zero_corner.indices[0] = 4;
    const TriangleMesh meeting_at_zero = {
        {0, 0, 0, 1, 0, 0, 0, 1, 0, -0.0, -0.0, -0.0, -1, 0, 0, 0, 0, -1}, {0, 1, 2, 3, 4, 5}};
    TriangleMesh holed = tet;
    // Nine indices keep triangles 0 to 2 and drop the slanted face. With 4 vertices, 6 edges and 3
    // triangles the Euler characteristic is 4 - 6 + 3 = 1.
    holed.indices.resize(9);
    TriangleMesh nan_corner = tet;
    // Element 9 is the x coordinate of vertex 3, which triangles 1, 2 and 3 use. Only triangle 0
    // stays finite, hence the expected area of 0.5. The indices are unchanged, so the mesh still
    // counts as closed, manifold and oriented.
    nan_corner.coordinates[9] = nan_value;

    // Built once, on the first call, so the returned reference stays valid. In the duplicate case
    // the extra triangle 2 1 0 is triangle 0 2 1 started from another corner, so a rotation has to
    // be recognised as the same triangle. That case and the repeated-index case still expect a
    // closed, manifold mesh: the extra triangle must not count towards the edges.
    static const std::vector<MeshCase> cases = {
        {"tetrahedron", tet, {}, sound_tetrahedron, nullptr, {}, "", {}},
        {"flipped_face",
         flipped,
         {"edge 1 2: triangles 0 and 3 run this edge the same way (their orientations disagree)",
          "edge 1 3: triangles 1 and 3 run this edge the same way (their orientations disagree)",
          "edge 2 3: triangles 2 and 3 run this edge the same way (their orientations disagree)"},
         R"({"problems": 0, "closed": true, "manifold": true, "oriented": false,
             "orientation_disagreements": 3, "volume": null})",
         nullptr,
         only(&RepairOptions::orient),
         "0 merged, 0 degenerate, 0 duplicates, 0 unreferenced, 1 flipped, 0 split",
         tet_points},
        {"face_removed",
         holed,
         {"edge 2 1: on the border of a hole: a loop of 3 boundary edges"},
         R"({"problems": 0, "closed": false, "manifold": true, "oriented": true,
             "boundary_edges": 3, "holes": 1, "closed_components": 0, "volume": 0.0,
             "euler_characteristic": 1})",
         R"([{"kind": "boundary_loop", "edge": [2, 1],
              "text": "on the border of a hole: a loop of 3 boundary edges"}])",
         {},
         "",
         {}},
        {"fin",
         fin,
         {"edge 0 1: non-manifold: shared by 3 triangles",
          "edge 2 0: on an open border: a chain of 2 boundary edges between non-manifold edges",
          "edge 0 3: on an open border: a chain of 2 boundary edges between non-manifold edges",
          "edge 4 0: on an open border: a chain of 2 boundary edges between non-manifold edges"},
         R"({"closed": false, "boundary_edges": 6, "holes": 0, "open_chains": 3,
             "components": 1, "closed_components": 0})",
         nullptr,
         {},
         "",
         {}},
        {"triangle_hung_on_an_edge",
         hung,
         {"edge 0 1: non-manifold: shared by 3 triangles",
          "edge 4 0: on an open border: a chain of 2 boundary edges between non-manifold edges"},
         R"({"closed": false, "boundary_edges": 2, "holes": 0, "open_chains": 1,
             "manifold": false, "volume": 0.0})",
         R"([{"kind": "non_manifold_edge", "edge": [0, 1],
              "text": "non-manifold: shared by 3 triangles"},
             {"kind": "boundary_chain", "edge": [4, 0],
              "text": "on an open border: a chain of 2 boundary edges between non-manifold edges"}])",
         {},
         "",
         {}},
        {"edge_shared_by_two_tetrahedra",
         edge_pair,
         {"edge 0 1: non-manifold: shared by 4 triangles"},
         R"({"problems": 0, "closed": true, "manifold": false, "oriented": true,
             "non_manifold_edges": 1, "non_manifold_vertices": 0, "components": 1,
             "self_intersecting": false, "volume": 0.3333333333333333})",
         nullptr,
         {},
         "",
         {}},
        {"vertex_shared_by_two_tetrahedra",
         vertex_pair,
         {"vertex 0: non-manifold: 2 fans of triangles meet only at this vertex"},
         R"({"problems": 0, "closed": true, "manifold": false, "oriented": true,
             "non_manifold_edges": 0, "non_manifold_vertices": 1, "components": 2,
             "closed_components": 2, "self_intersecting": false,
             "volume": 0.3333333333333333})",
         R"([{"kind": "non_manifold_vertex", "vertex": 0,
              "text": "non-manifold: 2 fans of triangles meet only at this vertex"}])",
         only(&RepairOptions::orient),
         "0 merged, 0 degenerate, 0 duplicates, 0 unreferenced, 0 flipped, 1 split",
         with(vertex_pair, {0, 0, 0}, {}).coordinates},
        {"crossing_pair",
         crossing,
         {"triangles 3 and 4: intersect", "triangles 3 and 5: intersect",
          "triangles 3 and 6: intersect"},
         R"({"problems": 0, "closed": true, "manifold": true, "oriented": true,
             "self_intersecting": true, "self_intersections": 3, "components": 2})",
         R"([{"kind": "self_intersection", "triangles": [3, 4], "text": "intersect"},
             {"kind": "self_intersection", "triangles": [3, 5], "text": "intersect"},
             {"kind": "self_intersection", "triangles": [3, 6], "text": "intersect"}])",
         {},
         "",
         {}},
        {"corner_written_minus_zero",
         signed_zero_corner,
         {"edge 0 1: on the border of a hole: a loop of 4 boundary edges"},
         R"({"self_intersecting": false, "self_intersections": 0})",
         nullptr,
         {},
         "",
         {}},
        {"triangles_meeting_at_signed_zeros",
         meeting_at_zero,
         {"edge 0 1: on the border of a hole: a loop of 3 boundary edges",
          "edge 3 4: on the border of a hole: a loop of 3 boundary edges"},
         R"({"self_intersecting": false, "self_intersections": 0, "components": 2})",
         nullptr,
         {},
         "",
         {}},
        {"duplicate_triangle",
         with(tet, {}, {2, 1, 0}),
         {"triangle 4: duplicate of triangle 0"},
         R"({"problems": 1, "duplicate_triangles": 1, "closed": true, "manifold": true,
             "oriented": true, "volume": 0.16666666666666666})",
         R"([{"kind": "duplicate", "triangle": 4, "text": "duplicate of triangle 0"}])",
         only(&RepairOptions::drop_duplicates),
         "0 merged, 0 degenerate, 1 duplicates, 0 unreferenced, 0 flipped, 0 split",
         tet_points},
        {"unreferenced_vertex",
         with(tet, {5, 5, 5}, {}),
         {"vertex 4: used by no triangle"},
         R"({"problems": 1, "unreferenced_vertices": 1, "closed": true, "manifold": true})",
         nullptr,
         only(&RepairOptions::drop_unreferenced),
         "0 merged, 0 degenerate, 0 duplicates, 1 unreferenced, 0 flipped, 0 split",
         tet_points},
        {"nan_vertex",
         nan_corner,
         {"triangle 1: vertex 3 has a NaN coordinate", "triangle 2: vertex 3 has a NaN coordinate",
          "triangle 3: vertex 3 has a NaN coordinate"},
         R"({"problems": 3, "non_finite_triangles": 3, "closed": true, "manifold": true,
             "oriented": true, "closed_components": 1, "volume": 0.0, "area": 0.5})",
         nullptr,
         {},
         "",
         {}},
        {"repeated_index",
         with(tet, {}, {0, 0, 3}),
         {"triangle 4: degenerate: a vertex index is repeated (0 0 3)"},
         R"({"problems": 1, "degenerate_triangles": 1, "closed": true, "manifold": true})",
         nullptr,
         only(&RepairOptions::drop_degenerate),
         "0 merged, 1 degenerate, 0 duplicates, 0 unreferenced, 0 flipped, 0 split",
         tet_points},
        {"unmerged_vertices",
         unmerged_tetrahedron(),
         {"edge 0 1: on the border of a hole: a loop of 3 boundary edges",
          "edge 3 4: on the border of a hole: a loop of 3 boundary edges",
          "edge 6 7: on the border of a hole: a loop of 3 boundary edges",
          "edge 9 10: on the border of a hole: a loop of 3 boundary edges"},
         R"({"problems": 0, "closed": false, "components": 4, "holes": 4,
             "self_intersecting": false})",
         nullptr,
         only(&RepairOptions::merge_vertices),
         "8 merged, 0 degenerate, 0 duplicates, 0 unreferenced, 0 flipped, 0 split",
         {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1}},  // in the order the triangles first use them
    };
    return cases;
}

// GoogleTest finds this overload through the namespace of MeshCase and prints the case's name in
// messages instead of a dump of the struct's bytes.
void PrintTo(const MeshCase& mesh_case, std::ostream* stream) {
    *stream << mesh_case.name;
}

class MeshProperty : public ::testing::TestWithParam<MeshCase> {};

// The coordinates are compared bit for bit after the repair, so a repair may drop, reorder or copy
// points but never recompute them.
TEST_P(MeshProperty, IsReportedAndRepairedWithoutTouchingCoordinates) {
    const MeshCase& mesh_case = GetParam();
    const SetAnalysis analysis = analyse_set(view_of(mesh_case.mesh), AnalysisOptions());
    EXPECT_EQ(report_of(analysis), mesh_case.report);
    expect_subset(nlohmann::ordered_json::parse(mesh_case.measures),
                  measures_json(analysis.measures));
    if (mesh_case.problems_json != nullptr) {
        EXPECT_EQ(set_json(0, analysis)["problems"],
                  nlohmann::ordered_json::parse(mesh_case.problems_json));
    }
    // Cases without a repair end here; their empty repair_counts and repaired_coordinates are
    // never looked at.
    if (!any_repair(mesh_case.repair)) {
        return;
    }
    const RepairedSet repaired = repair_set(view_of(mesh_case.mesh), 0, mesh_case.repair);
    EXPECT_EQ(counts_text(repaired.counts), mesh_case.repair_counts);
    EXPECT_TRUE(same_bits(repaired.mesh.coordinates, mesh_case.repaired_coordinates));
    // The repaired mesh is measured afresh, so the check rests on the mesh itself and not on the
    // counts that the repair reported.
    const SetAnalysis again = analyse_set(view_of(repaired.mesh), AnalysisOptions());
    EXPECT_EQ(report_of(again), std::vector<std::string>());
    // Only the two tetrahedra joined at a vertex need a split. They end as two separate solids
    // with a volume of 2 × 1/6, while every other repaired case has to measure as the single sound
    // tetrahedron.
    const bool split = repaired.counts.split_vertices > 0;
    expect_subset(
        nlohmann::ordered_json::parse(split ? R"({"problems": 0, "closed": true, "manifold": true,
                                  "oriented": true, "components": 2, "volume": 0.3333333333333333})"
                                            : sound_tetrahedron),
        measures_json(again.measures));
}

// The case name becomes part of the test's name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Meshes, MeshProperty, ::testing::ValuesIn(mesh_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An axis-aligned cube of side `size` from `low` in each axis, its faces outward or inward.
TriangleMesh cube(double low, double size, bool inward) {
    TriangleMesh mesh;
    for (int corner = 0; corner < 8; ++corner) {
        for (int axis = 0; axis < 3; ++axis) {
            // Bit 0 of the corner number selects x, bit 1 y and bit 2 z. For corner 5 (binary 101)
            // with low 1 and size 1 this gives (2, 1, 2).
            mesh.coordinates.push_back(low + ((corner >> axis) & 1) * size);
        }
    }
    // Two triangles per face, counter-clockwise seen from outside.
    mesh.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    if (inward) {
        for (std::size_t triangle = 0; triangle < mesh.indices.size(); triangle += 3) {
            // Exchanging two corners of a triangle reverses its direction, so doing it to all 12
            // turns the whole cube inside out.
            std::swap(mesh.indices[triangle + 1], mesh.indices[triangle + 2]);
        }
    }
    return mesh;
}

// Puts the meshes side by side in one set without merging any vertices, so each stays a shell of
// its own.
TriangleMesh joined(const std::vector<TriangleMesh>& meshes) {
    TriangleMesh all;
    for (const TriangleMesh& mesh : meshes) {
        // Has to be read before the coordinates are appended, while it still counts only the
        // earlier meshes' vertices. For the second of two cubes it is 8, so that cube's index 0
        // becomes 8.
        const int offset = all.vertex_count();
        all.coordinates.insert(all.coordinates.end(), mesh.coordinates.begin(),
                               mesh.coordinates.end());
        for (int index : mesh.indices) {
            all.indices.push_back(index + offset);
        }
    }
    return all;
}

// Every cube has 12 triangles, so `flipped` is 12 for each shell that faces the wrong way. In the
// island case the outer cube is already right, while the cavity wall faces out and the island
// faces in, which makes 24. The volume there is 125 - 27 + 1 = 99.
struct NestingCase {
    const char* name;
    TriangleMesh mesh;
    double volume;  // after orienting
    long long flipped;
};

class NestedShells : public ::testing::TestWithParam<NestingCase> {};

// Orienting leaves every shell bounding the solid between it and the next: outermost outward, a
// cavity's wall inward, an island in the cavity outward again.
TEST_P(NestedShells, AreOrientedToBoundAVolume) {
    const NestingCase& nesting = GetParam();
    // The side-by-side case shows that the facing depends on nesting and not on position in the
    // list: neither cube contains the other, so both must end facing outward, and their volumes
    // add up to 2.
    const RepairedSet repaired = repair_set(view_of(nesting.mesh), 0, only(&RepairOptions::orient));
    EXPECT_EQ(repaired.counts.flipped, nesting.flipped);
    const SetAnalysis analysis = analyse_set(view_of(repaired.mesh), AnalysisOptions());
    EXPECT_DOUBLE_EQ(analysis.measures.volume, nesting.volume);
}

INSTANTIATE_TEST_SUITE_P(
    Shells, NestedShells,
    ::testing::Values(
        NestingCase{"cavity_facing_in", joined({cube(0, 3, false), cube(1, 1, true)}), 26, 0},
        NestingCase{"cavity_facing_out", joined({cube(0, 3, false), cube(1, 1, false)}), 26, 12},
        NestingCase{"all_inside_out", joined({cube(0, 3, true), cube(1, 1, false)}), 26, 24},
        NestingCase{"island_in_a_cavity",
                    joined({cube(0, 5, false), cube(1, 3, false), cube(2, 1, true)}), 125 - 27 + 1,
                    24},
        NestingCase{"side_by_side", joined({cube(0, 1, true), cube(2, 1, false)}), 2, 12}),
    [](const auto& info) { return std::string(info.param.name); });

// Two triangles that share only a vertex have two holes whatever the numbering of the vertices.
TEST(PinchedVertex, BoundsTwoHolesInEveryNumbering) {
    const double points[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    const int triangles[2][3] = {{0, 1, 2}, {0, 3, 4}};
    // Must start in ascending order: next_permutation stops after the last arrangement in sorted
    // order, so a different start would miss some of them.
    int numbering[5] = {0, 1, 2, 3, 4};
    int numberings = 0;
    do {
        TriangleMesh mesh;
        mesh.coordinates.resize(15);
        for (int vertex = 0; vertex < 5; ++vertex) {
            // Each point moves to its new slot, and the triangles below are renumbered to match.
            // The shape stays the same in every round and only the vertex numbers differ.
            std::copy(points[vertex], points[vertex] + 3,
                      mesh.coordinates.begin() + 3 * numbering[vertex]);
        }
        for (const auto& triangle : triangles) {
            for (int corner : triangle) {
                mesh.indices.push_back(numbering[corner]);
            }
        }
        const SetAnalysis analysis = analyse_set(view_of(mesh), AnalysisOptions());
        std::vector<std::string> borders;
        for (const SetProblem& problem : analysis.problems) {
            // Making a std::string compares the text even if `kind` is a plain character pointer.
            // Problems of other kinds are left out, so this test makes no claim about what is
            // reported for the shared vertex itself.
            if (problem.kind == std::string("boundary_loop")) {
                // Only the description is kept, because the edge in the location changes with the
                // numbering.
                borders.push_back(problem.description);
            }
        }
        const std::string loop = "on the border of a hole: a loop of 3 boundary edges";
        // Four boundary edges meet at the shared vertex, two from each triangle. Following the
        // border across from one triangle to the other there would give a single loop of 6 edges
        // instead of two loops of 3.
        EXPECT_EQ(borders, std::vector<std::string>({loop, loop}))
            << "numbering " << numbering[0] << numbering[1] << numbering[2] << numbering[3]
            << numbering[4];
        EXPECT_EQ(analysis.measures.open_chains, 0);
        ++numberings;
    } while (std::next_permutation(numbering, numbering + 5));
    // 5! = 120 confirms that the loop went through every numbering.
    EXPECT_EQ(numberings, 120);
}

}  // namespace
