// meshds demo: its round trip proved, its files and picture written, exit status 0.
#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

using DemoVerb = MeshdsFixture;

// The demo proves its own round trip; its models restore here as well, with the copy listing
// the same sphere as the body it was copied from.
TEST_F(DemoVerb, DemoProvesItsRoundTripAndExitsZero) {
    const RunResult result = run({"demo", "--output-dir", "demo"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("100820 triangles"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("bit for bit"), std::string::npos) << result.out;
    EXPECT_EQ(listing("demo"),
              (std::vector<std::string>{"demo-binary.tavi", "demo-text.tavi", "demo.png"}));
    const std::vector<BodyData> text = restore_bodies("demo/demo-text.tavi");
    const std::vector<BodyData> binary = restore_bodies("demo/demo-binary.tavi");
    ASSERT_EQ(text.size(), 2u);
    ASSERT_EQ(text[0].size(), 2u);
    ASSERT_EQ(text[1].size(), 1u);
    EXPECT_TRUE(same_bits(text[0][0].coordinates, text[1][0].coordinates));
    EXPECT_EQ(text[0][0].indices.size(), 3u * 100820);
    ASSERT_EQ(binary.size(), 2u);
    EXPECT_TRUE(same_bits(corner_triangles(binary), corner_triangles(text)));
    EXPECT_GT(decode_png(path("demo/demo.png")).width, 0);
}

}  // namespace
