#include <algorithm>

#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

// render writes a PNG of the size asked for, and the bodies show on the background.
TEST_F(MeshdsTest, RenderWritesAPictureOfTheRequestedSize) {
    save_bodies("part.tavi", {{fixtures::tetrahedron()}});
    const RunResult result = run({"render", "part.tavi", "-o", "part.png", "--size", "123x77"});
    ASSERT_EQ(result.status, 0) << result.err;
    const DecodedPng image = decode_png(path("part.png"));
    ASSERT_EQ(image.width, 123);
    ASSERT_EQ(image.height, 77);
    const unsigned char* corner = image.pixels.data();
    long long drawn = 0;
    for (std::size_t at = 0; at < image.pixels.size(); at += 3) {
        drawn += !std::equal(corner, corner + 3, image.pixels.data() + at);
    }
    // The tetrahedron is scaled to fill the picture within its margin: a good share of it.
    EXPECT_GT(drawn, 123 * 77 / 10);
    EXPECT_LT(drawn, 123 * 77);
}

TEST_F(MeshdsTest, RenderDefaultSizeIs800By600) {
    save_bodies("part.tavi", {{fixtures::tetrahedron()}});
    ASSERT_EQ(run({"render", "part.tavi", "-o", "part.png"}).status, 0);
    const DecodedPng image = decode_png(path("part.png"));
    EXPECT_EQ(image.width, 800);
    EXPECT_EQ(image.height, 600);
}

}  // namespace
