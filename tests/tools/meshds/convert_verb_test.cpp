// meshds convert: the other encoding with every entity kept, and binary by default.
#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

using ConvertVerb = MeshdsFixture;

// convert keeps every body and set bit for bit and changes only the encoding.
TEST_F(ConvertVerb, ConvertSwitchesEncodingAndKeepsEverything) {
    const std::vector<BodyData> bodies = {{fixtures::tetrahedron()},
                                          {fixtures::float_tetrahedron(), fixtures::tetrahedron()}};
    save_bodies("binary.tavi", bodies, 0);
    ASSERT_EQ(run({"convert", "binary.tavi", "-o", "text.tavi", "--text"}).status, 0);
    ASSERT_EQ(run({"convert", "text.tavi", "-o", "again.tavi", "--binary"}).status, 0);
    EXPECT_NE(run({"info", "text.tavi"}).out.find("text model"), std::string::npos);
    EXPECT_NE(run({"info", "again.tavi"}).out.find("binary model"), std::string::npos);
    for (const char* name : {"text.tavi", "again.tavi"}) {
        SCOPED_TRACE(name);
        const std::vector<BodyData> back = restore_bodies(name);
        ASSERT_EQ(back.size(), bodies.size());
        for (std::size_t body = 0; body < bodies.size(); ++body) {
            ASSERT_EQ(back[body].size(), bodies[body].size());
            for (std::size_t set = 0; set < bodies[body].size(); ++set) {
                EXPECT_TRUE(same_bits(back[body][set].coordinates, bodies[body][set].coordinates));
                EXPECT_EQ(back[body][set].indices, bodies[body][set].indices);
            }
        }
    }
    EXPECT_EQ(read_file("again.tavi"), read_file("binary.tavi"));
}

// Without --text or --binary, convert writes the binary encoding, as import does.
TEST_F(ConvertVerb, ConvertWritesBinaryByDefault) {
    save_bodies("text.tavi", {{fixtures::tetrahedron()}}, 1);
    const RunResult result = run({"convert", "text.tavi", "-o", "out.tavi"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "out.tavi: binary model, 1 mesh body, 1 entity\n");
    EXPECT_NE(run({"info", "out.tavi"}).out.find("out.tavi: binary model"), std::string::npos);
}

}  // namespace
