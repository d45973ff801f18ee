/*
 * Exports a mesh with coordinates no float holds exactly to binary STL, checks the number of
 * rounded values the tool reports, then imports the result and compares it bit for bit with the
 * mesh in floats.
 */
#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

// A binary STL keeps only floats: the tool says how many coordinates it rounded.
TEST_F(MeshdsTest, BinaryStlExportSaysWhatItRounded) {
    write_file("part.obj", fixtures::obj(fixtures::tetrahedron()));
    ASSERT_EQ(run({"import", "part.obj", "-o", "part.tavi"}).status, 0);
    const RunResult rounded = run({"export", "part.tavi", "-o", "part.stl"});
    ASSERT_EQ(rounded.status, 0);
    int not_floats = 0;
    // Counted per triangle corner, as STL stores them: a vertex of three triangles adds its
    // inexact values three times.
    for (const auto& corners : corner_triangles(fixtures::tetrahedron())) {
        for (double value : corners) {
            not_floats += static_cast<float>(value) != value;
        }
    }
    EXPECT_NE(rounded.err.find(std::to_string(not_floats) + " coordinates were rounded"),
              std::string::npos)
        << rounded.err;
    ASSERT_EQ(run({"import", "part.stl", "-o", "back.tavi"}).status, 0);
    EXPECT_TRUE(
        same_bits(corner_triangles(restore_bodies("back.tavi")),
                  corner_triangles(std::vector<BodyData>{{fixtures::float_tetrahedron()}})));
}

}  // namespace
