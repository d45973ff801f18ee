// meshds export: binary STL's rounding reported, one body alone, the encoding flags.
#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

using ExportVerb = MeshdsFixture;

// A binary STL keeps only floats: the tool says how many coordinates it rounded.
TEST_F(ExportVerb, BinaryStlExportSaysWhatItRounded) {
    write_file("part.obj", fixtures::obj(fixtures::tetrahedron()));
    ASSERT_EQ(run({"import", "part.obj", "-o", "part.tavi"}).status, 0);
    const RunResult rounded = run({"export", "part.tavi", "-o", "part.stl"});
    ASSERT_EQ(rounded.status, 0);
    int not_floats = 0;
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

// --body writes one body's sets, numbered as info numbers them; without it every body goes into
// the one file, in order.
TEST_F(ExportVerb, ExportBodyWritesThatBodyAlone) {
    const SetData small = {{-1.5, 2, 0, 3, 2, 0, 0, 7.25, -4}, {0, 1, 2}};
    const std::vector<BodyData> bodies = {
        {fixtures::tetrahedron()}, {small, fixtures::sheet(2)}, {fixtures::sheet(1)}};
    save_bodies("three.tavi", bodies);
    for (std::size_t body = 0; body < bodies.size(); ++body) {
        SCOPED_TRACE(body);
        const RunResult result =
            run({"export", "three.tavi", "-o", "one.off", "--body", std::to_string(body)});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out.rfind("one.off: 1 mesh body, " + std::to_string(bodies[body].size()) +
                                       " triangle set",
                                   0),
                  0u)
            << result.out;
        ASSERT_EQ(run({"import", "one.off", "-o", "one.tavi"}).status, 0);
        EXPECT_TRUE(same_bits(corner_triangles(restore_bodies("one.tavi")),
                              corner_triangles(std::vector<BodyData>{bodies[body]})));
    }
    ASSERT_EQ(run({"export", "three.tavi", "-o", "all.off"}).status, 0);
    ASSERT_EQ(run({"import", "all.off", "-o", "all.tavi"}).status, 0);
    EXPECT_TRUE(same_bits(corner_triangles(restore_bodies("all.tavi")), corner_triangles(bodies)));
}

// --text and --binary choose the encoding of STL and PLY (binary by default); OBJ and OFF are
// text whatever is asked, and --binary is refused for them (see the table of errors).
TEST_F(ExportVerb, ExportEncodingFlags) {
    save_bodies("part.tavi", {{fixtures::tetrahedron()}});
    struct Case {
        const char* output;
        std::vector<std::string> flags;
        std::string starts;
    };
    const Case cases[] = {
        {"a.stl", {}, ""},
        {"b.stl", {"--text"}, "solid"},
        {"c.ply", {}, "ply\nformat binary_little_endian"},
        {"d.ply", {"--binary"}, "ply\nformat binary_little_endian"},
        {"e.ply", {"--text"}, "ply\nformat ascii"},
        {"f.obj", {"--text"}, ""},
        {"g.off", {}, "OFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> arguments = {"export", "part.tavi", "-o", c.output};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        ASSERT_EQ(run(arguments).status, 0);
        const std::string bytes = read_file(c.output);
        EXPECT_EQ(bytes.rfind(c.starts, 0), 0u) << bytes.substr(0, 40);
    }
    // 84 + 50 bytes a triangle: the binary form, whatever its header says.
    EXPECT_EQ(read_file("a.stl").size(), 84u + 50u * 4);
    EXPECT_NE(read_file("b.stl").find("endsolid"), std::string::npos);
}

}  // namespace
