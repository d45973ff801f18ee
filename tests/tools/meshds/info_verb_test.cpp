// meshds info: the figures of each body, and the kernel's debug output of each with --debug.
#include <algorithm>

#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

using InfoVerb = MeshdsFixture;

// info gives, per body, its sets, vertices, triangles, bounding box and the bytes its sets hold
// (24 per vertex, 12 per triangle).
TEST_F(InfoVerb, InfoPrintsTheFiguresOfEachBody) {
    const SetData small = {{-1.5, 2, 0, 3, 2, 0, 0, 7.25, -4}, {0, 1, 2}};
    save_bodies("two.tavi", {{fixtures::tetrahedron(), small}, {small}}, 1);
    const RunResult result = run({"info", "two.tavi"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "two.tavi: text model, 2 mesh bodies, 0 other entities\n"
              "total: 3 triangle sets, 10 vertices, 6 triangles, 312 bytes held\n"
              "body 0: 2 triangle sets, 7 vertices, 5 triangles, 228 bytes held\n"
              "  bounds (-1.5, 0.2, -4) to (3, 7.25, 1.1)\n"
              "  set 0: 4 vertices, 4 triangles, 144 bytes\n"
              "  set 1: 3 vertices, 1 triangle, 84 bytes\n"
              "body 1: 1 triangle set, 3 vertices, 1 triangle, 84 bytes held\n"
              "  bounds (-1.5, 2, -4) to (3, 7.25, 0)\n"
              "  set 0: 3 vertices, 1 triangle, 84 bytes\n");
}

TEST_F(InfoVerb, InfoDebugAddsTheKernelsDebugOutputOfEachBody) {
    save_bodies("one.tavi", {{fixtures::tetrahedron(), fixtures::tetrahedron()}});
    const RunResult plain = run({"info", "one.tavi"});
    const RunResult debug = run({"info", "one.tavi", "--debug"});
    ASSERT_EQ(debug.status, 0) << debug.err;
    EXPECT_EQ(debug.out.rfind(plain.out, 0), 0u) << debug.out;
    const std::string added = debug.out.substr(plain.out.size());
    std::size_t sets = 0;
    for (std::size_t at = added.find("VOR_MESH"); at != std::string::npos;
         at = added.find("VOR_MESH", at + 1)) {
        ++sets;
    }
    EXPECT_EQ(sets, 2u) << added;
}

}  // namespace
