// meshds repair: each fault mended with every coordinate's bits kept, vertices split where pieces
// touch, one-based sets, refusals that write nothing, and the shipped models.
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <set>

#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

using RepairVerb = MeshdsFixture;

SetData tetrahedron() {
    return fixtures::tetrahedron();
}

// The tetrahedron's triangles with vertices of their own, as a file of loose triangles gives them.
SetData unmerged_tetrahedron() {
    const SetData shared = tetrahedron();
    SetData soup;
    for (int corner = 0; corner < 12; ++corner) {
        const int vertex = shared.indices[corner];
        soup.coordinates.insert(soup.coordinates.end(), shared.coordinates.begin() + 3 * vertex,
                                shared.coordinates.begin() + 3 * vertex + 3);
        soup.indices.push_back(corner);
    }
    return soup;
}

SetData flipped_tetrahedron() {
    SetData set = tetrahedron();
    std::swap(set.indices[10], set.indices[11]);
    return set;
}

// The tetrahedron turned inside out: every face reversed.
SetData inside_out_tetrahedron() {
    SetData set = tetrahedron();
    for (std::size_t triangle = 0; triangle < set.indices.size(); triangle += 3) {
        std::swap(set.indices[triangle + 1], set.indices[triangle + 2]);
    }
    return set;
}

SetData with(SetData set, const std::vector<double>& coordinates, const std::vector<int>& indices) {
    set.coordinates.insert(set.coordinates.end(), coordinates.begin(), coordinates.end());
    set.indices.insert(set.indices.end(), indices.begin(), indices.end());
    return set;
}

// Every fault a repair mends at once: loose triangles, a repeat, a collapsed triangle, an
// unused vertex and a flipped face.
SetData every_fault() {
    SetData set = unmerged_tetrahedron();
    std::swap(set.indices[10], set.indices[11]);
    return with(set, {9, 9, 9}, {0, 1, 2, 0, 0, 4});
}

struct RepairCase {
    const char* name;
    SetData mesh;
    std::vector<std::string> options;
    std::vector<std::string> report;  // the lines under the output's summary
    SetData expected;                 // the repaired set, bit for bit
};

const std::vector<RepairCase>& repair_cases() {
    const SetData tet = tetrahedron();
    // The merged soup's vertices come in the order its triangles first use them.
    const SetData merged = {{0.1, 0.2, 0.3, 0.33, 1.9, 0.1, 1.7, 0.25, -0.3, 0.4, 0.45, 1.1},
                            {0, 1, 2, 0, 2, 3, 2, 1, 3, 0, 3, 1}};
    static const std::vector<RepairCase> cases = {
        {"merge_vertices",
         unmerged_tetrahedron(),
         {"--merge-vertices"},
         {"  merge vertices: 8 vertices merged into a vertex of the same bits"},
         merged},
        {"drop_degenerate",
         with(tet, {}, {0, 0, 3}),
         {"--drop-degenerate"},
         {"  drop degenerate: 1 triangle dropped"},
         tet},
        {"drop_duplicates",
         with(tet, {}, {1, 0, 2}),
         {"--drop-duplicates"},
         {"  drop duplicates: 1 triangle dropped"},
         tet},
        {"drop_unreferenced",
         with(tet, {5, 5, 5}, {}),
         {"--drop-unreferenced"},
         {"  drop unreferenced: 1 vertex dropped"},
         tet},
        {"orient_flipped_face",
         flipped_tetrahedron(),
         {"--orient"},
         {"  orient: 1 triangle flipped, 0 vertices split where the surface was not a manifold"},
         tet},
        {"orient_inside_out",
         inside_out_tetrahedron(),
         {"--orient"},
         {"  orient: 4 triangles flipped, 0 vertices split where the surface was not a manifold"},
         tet},
        {"all",
         every_fault(),
         {"--all"},
         {"  merge vertices: 8 vertices merged into a vertex of the same bits",
          "  drop degenerate: 1 triangle dropped", "  drop duplicates: 1 triangle dropped",
          "  drop unreferenced: 1 vertex dropped",
          "  orient: 1 triangle flipped, 0 vertices split where the surface was not a manifold"},
         merged},
    };
    return cases;
}

void PrintTo(const RepairCase& repair, std::ostream* stream) {
    *stream << repair.name;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// The same triangles up to where each starts: orienting may start a flipped face at another
// corner.
std::vector<std::array<int, 3>> rotated_to_lowest(const std::vector<int>& indices) {
    std::vector<std::array<int, 3>> triangles;
    for (std::size_t t = 0; t < indices.size(); t += 3) {
        std::array<int, 3> corners = {indices[t], indices[t + 1], indices[t + 2]};
        while (corners[0] > corners[1] || corners[0] > corners[2]) {
            std::rotate(corners.begin(), corners.begin() + 1, corners.end());
        }
        triangles.push_back(corners);
    }
    return triangles;
}

class Repair : public MeshdsFixture, public ::testing::WithParamInterface<RepairCase> {};

// The faulty set is the second body's, after a sound body; the repaired model holds both, the
// sound one as it was, and checks clean.
TEST_P(Repair, MendsTheFaultKeepingEveryCoordinateBit) {
    const RepairCase& repair = GetParam();
    save_bodies("faulty.tavi", {{tetrahedron()}, {repair.mesh}});
    std::vector<std::string> arguments = {"repair", "faulty.tavi", "-o", "mended.tavi"};
    arguments.insert(arguments.end(), repair.options.begin(), repair.options.end());
    const RunResult result = run(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines = lines_of(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              "mended.tavi: 2 mesh bodies, 2 triangle sets, 8 vertices, 8 triangles (binary "
              "model)");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), repair.report);

    const std::vector<BodyData> bodies = restore_bodies("mended.tavi");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(same_bits(bodies[0][0].coordinates, tetrahedron().coordinates));
    EXPECT_EQ(bodies[0][0].indices, tetrahedron().indices);
    EXPECT_TRUE(same_bits(bodies[1][0].coordinates, repair.expected.coordinates));
    EXPECT_EQ(rotated_to_lowest(bodies[1][0].indices), rotated_to_lowest(repair.expected.indices));
    const RunResult checked = run(
        {"check", "mended.tavi", "--require", "closed,manifold,oriented,no-self-intersections"});
    EXPECT_EQ(checked.status, 0) << checked.out;
}

INSTANTIATE_TEST_SUITE_P(Repairs, Repair, ::testing::ValuesIn(repair_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Orienting splits a vertex where two closed pieces touch only there: the copy has the very
// bits of the vertex, and each piece is then a closed manifold facing outward.
TEST_F(RepairVerb, RepairOrientSplitsAVertexWherePiecesTouch) {
    const SetData tet = {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
                         {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}};
    const SetData touching =
        with(tet, {-1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 4, 5, 0, 6, 4, 0, 5, 6, 4, 6, 5});
    save_bodies("touching.tavi", {{touching}}, 1);
    const RunResult result = run({"repair", "touching.tavi", "-o", "split.tavi", "--orient"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines_of(result.out).back(),
              "  orient: 0 triangles flipped, 1 vertex split where the surface was not a manifold");
    EXPECT_NE(result.out.find("(text model)"), std::string::npos) << result.out;
    const std::vector<BodyData> bodies = restore_bodies("split.tavi");
    const std::vector<double> expected = with(touching, {0, 0, 0}, {}).coordinates;
    EXPECT_TRUE(same_bits(bodies[0][0].coordinates, expected));
    EXPECT_EQ(run({"check", "split.tavi", "--require", "closed,manifold,oriented"}).status, 0);
}

// Indices counted from 1 stay counted from 1.
TEST_F(RepairVerb, RepairKeepsTheBaseOfOneBasedSets) {
    SetData one_based = with(flipped_tetrahedron(), {}, {1, 0, 2});
    for (int& index : one_based.indices) {
        ++index;
    }
    save_bodies("one.tavi", {{one_based}});
    const RunResult result =
        run({"repair", "one.tavi", "-o", "mended.tavi", "--base", "1", "--all"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<int> expected = tetrahedron().indices;
    for (int& index : expected) {
        ++index;
    }
    EXPECT_EQ(rotated_to_lowest(restore_bodies("mended.tavi")[0][0].indices),
              rotated_to_lowest(expected));
    EXPECT_EQ(run({"check", "mended.tavi", "--base", "1", "--require", "closed,oriented"}).status,
              0);
}

TEST_F(RepairVerb, RepairRefusesWhatItCannotDoAndWritesNothing) {
    SetData spoiled = tetrahedron();
    spoiled.indices[4] = 7;
    save_bodies("spoiled.tavi", {{tetrahedron()}, {spoiled}});
    const RunResult nothing_chosen = run({"repair", "spoiled.tavi", "-o", "out.tavi"});
    EXPECT_EQ(nothing_chosen.status, 2);
    EXPECT_NE(nothing_chosen.err.find("choose a repair"), std::string::npos) << nothing_chosen.err;
    const RunResult out_of_range = run({"repair", "spoiled.tavi", "-o", "out.tavi", "--all"});
    EXPECT_EQ(out_of_range.status, 2);
    EXPECT_NE(out_of_range.err.find("body 1, set 0, triangle 1 has a vertex index out of range"),
              std::string::npos)
        << out_of_range.err;
    EXPECT_FALSE(exists("out.tavi"));
    const RunResult onto_input = run({"repair", "spoiled.tavi", "-o", "spoiled.tavi", "--all"});
    EXPECT_EQ(onto_input.status, 2);
}

// Test models that a package of the system may ship; the test skips when it is not installed.
std::vector<std::string> shipped_mesh_files() {
    std::vector<std::string> files;
    for (const char* root : {"/usr/share/assimp/models", "/usr/share/assimp-testmodels"}) {
        if (!std::filesystem::is_directory(root)) {
            continue;
        }
        // With its drive on Windows: the program runs in a directory that may be on another.
        const std::filesystem::path models = std::filesystem::absolute(root);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(models)) {
            std::string extension = entry.path().extension().string();
            for (char& letter : extension) {
                letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
            }
            if (entry.is_regular_file() && (extension == ".stl" || extension == ".obj" ||
                                            extension == ".ply" || extension == ".off")) {
                files.push_back(entry.path().string());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

using PointBits = std::array<std::uint64_t, 3>;

std::set<PointBits> points_of(const std::vector<BodyData>& bodies) {
    std::set<PointBits> points;
    for (const BodyData& body : bodies) {
        for (const SetData& set : body) {
            for (std::size_t value = 0; value < set.coordinates.size(); value += 3) {
                PointBits bits;
                std::memcpy(bits.data(), set.coordinates.data() + value, sizeof bits);
                points.insert(bits);
            }
        }
    }
    return points;
}

// Each shipped model the importer takes is checked (the JSON's verdict is the exit status) and
// repaired with every repair; the repaired model has no repeats, collapsed triangles or unused
// vertices left, and no point that the model did not have.
TEST_F(RepairVerb, ShippedModelsAreCheckedAndRepaired) {
    const std::vector<std::string> files = shipped_mesh_files();
    if (files.empty()) {
        GTEST_SKIP() << "no shipped test models installed";
    }
    int imported = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        if (run({"import", file, "-o", "model.tavi"}).status != 0) {
            continue;  // a file the importer refuses is its tests' business
        }
        ++imported;
        const RunResult checked = run({"check", "model.tavi", "--json"});
        ASSERT_TRUE(checked.status == 0 || checked.status == 1) << checked.err;
        const nlohmann::json document = nlohmann::json::parse(checked.out);
        EXPECT_EQ(document["status"], checked.status);
        const RunResult repaired = run({"repair", "model.tavi", "-o", "repaired.tavi", "--all"});
        ASSERT_EQ(repaired.status, 0) << repaired.err;
        const RunResult again = run({"check", "repaired.tavi", "--json"});
        const nlohmann::json total = nlohmann::json::parse(again.out)["total"];
        EXPECT_EQ(total["degenerate_triangles"], 0);
        EXPECT_EQ(total["duplicate_triangles"], 0);
        EXPECT_EQ(total["unreferenced_vertices"], 0);
        const std::set<PointBits> before = points_of(restore_bodies("model.tavi"));
        for (const PointBits& point : points_of(restore_bodies("repaired.tavi"))) {
            EXPECT_EQ(before.count(point), 1u);
        }
    }
    EXPECT_GT(imported, 0);
}

}  // namespace
