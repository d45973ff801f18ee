// meshds import: every format through import, export and import again with coordinates kept bit
// for bit, one body per file, what the readers change reported, and the shipped models.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>

#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

using ImportVerb = MeshdsFixture;

struct FormatCase {
    const char* name;
    const char* file;
    std::function<std::string(const SetData&)> write;
    // The coordinates the file can hold: binary STL holds floats.
    std::function<SetData()> mesh;
    std::vector<std::string> export_options;
};

const std::vector<FormatCase>& format_cases() {
    static const std::vector<FormatCase> cases = {
        {"ascii_stl", "part.stl", fixtures::ascii_stl, fixtures::tetrahedron, {"--text"}},
        {"binary_stl", "part.stl", fixtures::binary_stl, fixtures::float_tetrahedron, {}},
        {"obj", "part.obj", fixtures::obj, fixtures::tetrahedron, {}},
        {"ascii_ply", "part.ply", fixtures::ascii_ply, fixtures::tetrahedron, {"--text"}},
        {"binary_ply", "part.ply", fixtures::binary_ply, fixtures::tetrahedron, {}},
        {"off", "part.off", fixtures::off, fixtures::tetrahedron, {}},
    };
    return cases;
}

void PrintTo(const FormatCase& format, std::ostream* stream) {
    *stream << format.name;
}

class FormatRoundTrip : public MeshdsFixture, public ::testing::WithParamInterface<FormatCase> {};

// Each format comes in with the doubles the file holds and goes out and back in unchanged, in
// vertices, triangles and every coordinate's bits.
TEST_P(FormatRoundTrip, ImportExportImportKeepsCountsAndCoordinates) {
    const FormatCase& format = GetParam();
    const SetData mesh = format.mesh();
    write_file(format.file, format.write(mesh));

    const RunResult imported = run({"import", format.file, "-o", "part.tavi"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "");
    const std::vector<BodyData> first = restore_bodies("part.tavi");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first[0].size(), 1u);
    EXPECT_EQ(first[0][0].coordinates.size(), mesh.coordinates.size());
    EXPECT_EQ(first[0][0].indices.size(), mesh.indices.size());
    EXPECT_TRUE(same_bits(corner_triangles(first[0][0]), corner_triangles(mesh)));

    const std::string exported = std::string("again.") + (format.file + 5);
    std::vector<std::string> arguments = {"export", "part.tavi", "-o", exported};
    arguments.insert(arguments.end(), format.export_options.begin(), format.export_options.end());
    const RunResult written = run(arguments);
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.err, "");

    ASSERT_EQ(run({"import", exported, "-o", "again.tavi"}).status, 0);
    const std::vector<BodyData> second = restore_bodies("again.tavi");
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(second[0].size(), 1u);
    EXPECT_EQ(second[0][0].coordinates.size(), mesh.coordinates.size());
    EXPECT_EQ(second[0][0].indices.size(), mesh.indices.size());
    EXPECT_TRUE(same_bits(corner_triangles(second[0][0]), corner_triangles(mesh)));
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatRoundTrip, ::testing::ValuesIn(format_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// One body per input file, in the order given; export gathers every set into one file.
TEST_F(ImportVerb, ImportMakesOneBodyPerFileAndExportGathersThemAll) {
    std::vector<std::string> import = {"import"};
    std::vector<BodyData> expected;
    for (const FormatCase& format : format_cases()) {
        const std::string name = std::string(format.name) + "." + (format.file + 5);
        write_file(name, format.write(format.mesh()));
        import.push_back(name);
        expected.push_back({format.mesh()});
    }
    import.insert(import.end(), {"-o", "all.tavi", "--text"});
    ASSERT_EQ(run(import).status, 0);
    const std::vector<BodyData> bodies = restore_bodies("all.tavi");
    ASSERT_EQ(bodies.size(), expected.size());
    EXPECT_TRUE(same_bits(corner_triangles(bodies), corner_triangles(expected)));

    for (const char* output : {"all.obj", "all.off", "all.ply", "all.stl"}) {
        SCOPED_TRACE(output);
        ASSERT_EQ(run({"export", "all.tavi", "-o", output, "--text"}).status, 0);
        ASSERT_EQ(run({"import", output, "-o", "back.tavi"}).status, 0);
        const std::vector<BodyData> back = restore_bodies("back.tavi");
        ASSERT_EQ(back.size(), 1u);
        EXPECT_TRUE(same_bits(corner_triangles(back), corner_triangles(expected)));
    }
}

std::vector<double> obj_vertices(const std::string& text) {
    std::vector<double> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("v ", 0) == 0) {
            const char* cursor = line.c_str() + 2;
            for (int axis = 0; axis < 3; ++axis) {
                char* end = nullptr;
                values.push_back(std::strtod(cursor, &end));
                cursor = end;
            }
        }
    }
    return values;
}

// Seventeen significant digits name one double exactly; none may be lost on the way through
// import, either encoding of the model, restoring and export.
TEST_F(ImportVerb, SeventeenDigitObjComesBackBitIdentical) {
    const SetData mesh = {{0.30000000000000004, -123456.78901234567, 2.2250738585072014e-308,
                           1.7976931348623157e308, 4.9406564584124654e-324, 0.99999999999999989,
                           -7.0000000000000009, 1e-310, 3.1415926535897931},
                          {0, 1, 2}};
    write_file("digits.obj", fixtures::obj(mesh));
    for (const char* encoding : {"--text", "--binary"}) {
        SCOPED_TRACE(encoding);
        ASSERT_EQ(run({"import", "digits.obj", "-o", "digits.tavi", encoding}).status, 0);
        const std::vector<BodyData> bodies = restore_bodies("digits.tavi");
        ASSERT_EQ(bodies.size(), 1u);
        ASSERT_EQ(bodies[0].size(), 1u);
        EXPECT_TRUE(same_bits(bodies[0][0].coordinates, mesh.coordinates));
        EXPECT_EQ(bodies[0][0].indices, mesh.indices);

        ASSERT_EQ(run({"export", "digits.tavi", "-o", "out.obj"}).status, 0);
        EXPECT_TRUE(same_bits(obj_vertices(read_file("out.obj")), mesh.coordinates));
    }
}

// Faces of more than three corners become a fan from their first corner, and the tool passes on
// what the reader says it changed or skipped.
TEST_F(ImportVerb, PolygonsAreFannedAndReported) {
    write_file("faces.obj",
               "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 1.5 0\nv 0 0 1\n"
               "f 1 2 3 4\nf 1 2 3 5 4\nf 1 2 6\nl 1 2\n");
    const RunResult result = run({"import", "faces.obj", "-o", "faces.tavi"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("meshds: note: faces.obj: fanned 2 polygons of more than three "
                              "corners into 5 triangles\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("meshds: note: faces.obj: skipped 1 "), std::string::npos)
        << result.err;
    const std::vector<BodyData> bodies = restore_bodies("faces.tavi");
    ASSERT_EQ(bodies.size(), 1u);
    ASSERT_EQ(bodies[0].size(), 1u);
    EXPECT_EQ(bodies[0][0].indices,
              (std::vector<int>{0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 4, 0, 4, 3, 0, 1, 5}));
}

// STL repeats every corner: import makes one vertex of corners with the same bits, unless asked to
// keep three vertices per triangle; the triangles are the same either way.
TEST_F(ImportVerb, StlCornersAreMergedUnlessKept) {
    const SetData mesh = fixtures::tetrahedron();
    write_file("part.stl", fixtures::ascii_stl(mesh));
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        std::vector<std::string> arguments = {"import", "part.stl", "-o", "part.tavi"};
        if (keep) {
            arguments.push_back("--keep-stl-corners");
        }
        ASSERT_EQ(run(arguments).status, 0);
        const std::vector<BodyData> bodies = restore_bodies("part.tavi");
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0][0].coordinates.size(),
                  keep ? 9 * mesh.indices.size() / 3 : mesh.coordinates.size());
        EXPECT_TRUE(same_bits(corner_triangles(bodies[0][0]), corner_triangles(mesh)));
    }
}

// Non-manifold soups are what scans give: an edge shared by three triangles and a lone vertex.
TEST_F(ImportVerb, NonManifoldSoupIsAccepted) {
    write_file("fin.off",
               "OFF\n6 3 0\n0 0 0\n1 0 0\n0 1 0\n0 -1 0\n0 0 1\n5 5 5\n"
               "3 0 1 2\n3 0 1 3\n3 0 1 4\n");
    ASSERT_EQ(run({"import", "fin.off", "-o", "fin.tavi"}).status, 0);
    const std::vector<BodyData> bodies = restore_bodies("fin.tavi");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0][0].coordinates.size(), 18u);
    EXPECT_EQ(bodies[0][0].indices, (std::vector<int>{0, 1, 2, 0, 1, 3, 0, 1, 4}));
}

// Test models that a package of the system may ship; the tests skip when it is not installed.
std::string shipped_models_directory() {
    for (const char* candidate : {"/usr/share/assimp/models", "/usr/share/assimp-testmodels"}) {
        if (std::filesystem::is_directory(candidate)) {
            // With its drive on Windows: the program runs in a directory that may be on another.
            return std::filesystem::absolute(candidate).string();
        }
    }
    return "";
}

TEST_F(ImportVerb, ShippedModelsSurviveImportExportImport) {
    const std::string root = shipped_models_directory();
    if (root.empty()) {
        GTEST_SKIP() << "no shipped test models installed";
    }
    const char* models[] = {"STL/Spider_binary.stl", "STL/Spider_ascii.stl", "OBJ/spider.obj",
                            "OBJ/box.obj",           "PLY/cube.ply",         "PLY/cube_binary.ply",
                            "PLY/Wuson.ply",         "OFF/Cube.off",         "OFF/Wuson.off"};
    int tried = 0;
    for (const char* model : models) {
        const std::string file = root + "/" + model;
        if (!std::filesystem::exists(file)) {
            continue;
        }
        SCOPED_TRACE(file);
        ++tried;
        ASSERT_EQ(run({"import", file, "-o", "first.tavi"}).status, 0);
        const std::vector<BodyData> first = restore_bodies("first.tavi");
        ASSERT_EQ(first.size(), 1u);
        const std::string extension = std::filesystem::path(file).extension().string();
        const std::string exported = "copy" + extension;
        ASSERT_EQ(run({"export", "first.tavi", "-o", exported, "--text"}).status, 0);
        ASSERT_EQ(run({"import", exported, "-o", "second.tavi"}).status, 0);
        const std::vector<BodyData> second = restore_bodies("second.tavi");
        ASSERT_EQ(second.size(), 1u);
        EXPECT_GT(first[0][0].indices.size(), 0u);
        EXPECT_EQ(second[0][0].indices.size(), first[0][0].indices.size());
        EXPECT_EQ(second[0][0].coordinates.size(), first[0][0].coordinates.size());
        EXPECT_TRUE(same_bits(corner_triangles(second), corner_triangles(first)));
    }
    if (tried == 0) {
        GTEST_SKIP() << "none of the chosen models is in " << root;
    }
}

}  // namespace
