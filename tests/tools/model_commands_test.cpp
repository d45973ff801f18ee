/*
 * Runs the info, convert, render and demo verbs as a user would and judges them by exit status,
 * printed text and the files they leave. Apart from the demo test, which starts with no model, a
 * test saves bodies under a relative name, passes that name to run, and reads the result back
 * through restore_bodies, read_file or decode_png. Status checks and size checks are ASSERTs where
 * later lines open the output or index into it, so a failed verb stops the test there.
 */
#include <algorithm>

#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

// info gives, per body, its sets, vertices, triangles, bounding box and the bytes its sets hold
// (24 per vertex, 12 per triangle).
TEST_F(MeshdsTest, InfoPrintsTheFiguresOfEachBody) {
    // One triangle on three vertices holds 3 * 24 + 1 * 12 = 84 bytes, and the tetrahedron 4 * 24
    // + 4 * 12 = 144. Body 0 therefore holds 228 and the model 228 + 84 = 312. Body 0's bounds mix
    // both sets: -4 and 7.25 come from this triangle, 0.2 and 1.1 from the tetrahedron.
    const SetData small = {{-1.5, 2, 0, 3, 2, 0, 0, 7.25, -4}, {0, 1, 2}};
    save_bodies("two.model", {{fixtures::tetrahedron(), small}, {small}}, 1);
    const RunResult result = run({"info", "two.model"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "two.model: text model, 2 mesh bodies, 0 other entities\n"
              "total: 3 triangle sets, 10 vertices, 6 triangles, 312 bytes held\n"
              "body 0: 2 triangle sets, 7 vertices, 5 triangles, 228 bytes held\n"
              "  bounds (-1.5, 0.2, -4) to (3, 7.25, 1.1)\n"
              "  set 0: 4 vertices, 4 triangles, 144 bytes\n"
              "  set 1: 3 vertices, 1 triangles, 84 bytes\n"
              "body 1: 1 triangle sets, 3 vertices, 1 triangles, 84 bytes held\n"
              "  bounds (-1.5, 2, -4) to (3, 7.25, 0)\n"
              "  set 0: 3 vertices, 1 triangles, 84 bytes\n");
}

TEST_F(MeshdsTest, InfoDebugAddsTheKernelsDebugOutputOfEachBody) {
    save_bodies("one.model", {{fixtures::tetrahedron(), fixtures::tetrahedron()}});
    const RunResult plain = run({"info", "one.model"});
    const RunResult debug = run({"info", "one.model", "--debug"});
    ASSERT_EQ(debug.status, 0) << debug.err;
    // Searching backwards from position 0 can match only at the start, so this asks that the debug
    // output begin with the plain output unchanged.
    EXPECT_EQ(debug.out.rfind(plain.out, 0), 0u) << debug.out;
    const std::string added = debug.out.substr(plain.out.size());
    std::size_t sets = 0;
    // One marker is expected per triangle set, not per body: the single body here has two sets.
    for (std::size_t at = added.find("VOR_MESH"); at != std::string::npos;
         at = added.find("VOR_MESH", at + 1)) {
        ++sets;
    }
    EXPECT_EQ(sets, 2u) << added;
}

// convert keeps every body and set bit for bit and changes only the encoding.
TEST_F(MeshdsTest, ConvertSwitchesEncodingAndKeepsEverything) {
    // The bodies differ in their number of sets, so a swapped body or a set moved to its neighbour
    // would show.
    const std::vector<BodyData> bodies = {{fixtures::tetrahedron()},
                                          {fixtures::float_tetrahedron(), fixtures::tetrahedron()}};
    save_bodies("binary.model", bodies, 0);
    ASSERT_EQ(run({"convert", "binary.model", "-o", "text.model", "--text"}).status, 0);
    ASSERT_EQ(run({"convert", "text.model", "-o", "again.model", "--binary"}).status, 0);
    EXPECT_NE(run({"info", "text.model"}).out.find("text model"), std::string::npos);
    EXPECT_NE(run({"info", "again.model"}).out.find("binary model"), std::string::npos);
    for (const char* name : {"text.model", "again.model"}) {
        SCOPED_TRACE(name);
        const std::vector<BodyData> back = restore_bodies(name);
        ASSERT_EQ(back.size(), bodies.size());
        for (std::size_t body = 0; body < bodies.size(); ++body) {
            ASSERT_EQ(back[body].size(), bodies[body].size());
            for (std::size_t set = 0; set < bodies[body].size(); ++set) {
                // The comparison is by bits because == on doubles takes 0.0 and -0.0 as equal.
                EXPECT_TRUE(same_bits(back[body][set].coordinates, bodies[body][set].coordinates));
                EXPECT_EQ(back[body][set].indices, bodies[body][set].indices);
            }
        }
    }
    // Comparing bytes also covers whatever the file holds that restore_bodies does not return. It
    // relies on save_bodies and convert writing the same model identically.
    EXPECT_EQ(read_file("again.model"), read_file("binary.model"));
}

// render writes a PNG of the size asked for, and the bodies show on the background.
TEST_F(MeshdsTest, RenderWritesAPictureOfTheRequestedSize) {
    save_bodies("part.model", {{fixtures::tetrahedron()}});
    const RunResult result = run({"render", "part.model", "-o", "part.png", "--size", "123x77"});
    ASSERT_EQ(result.status, 0) << result.err;
    const DecodedPng image = decode_png(path("part.png"));
    // Width and height differ, so swapping them would fail here.
    ASSERT_EQ(image.width, 123);
    ASSERT_EQ(image.height, 77);
    // The first pixel stands for the background, which holds as long as the margin keeps the
    // bodies out of that corner.
    const unsigned char* corner = image.pixels.data();
    long long drawn = 0;
    // Pixels are three bytes each, with rows following one another without padding.
    for (std::size_t at = 0; at < image.pixels.size(); at += 3) {
        drawn += !std::equal(corner, corner + 3, image.pixels.data() + at);
    }
    // The tetrahedron is scaled to fill the picture within its margin: a good share of it.
    EXPECT_GT(drawn, 123 * 77 / 10);
    EXPECT_LT(drawn, 123 * 77);
}

// Without --size the dimensions come from the tool itself.
TEST_F(MeshdsTest, RenderDefaultSizeIs800By600) {
    save_bodies("part.model", {{fixtures::tetrahedron()}});
    ASSERT_EQ(run({"render", "part.model", "-o", "part.png"}).status, 0);
    const DecodedPng image = decode_png(path("part.png"));
    EXPECT_EQ(image.width, 800);
    EXPECT_EQ(image.height, 600);
}

// The demo proves its own round trip; its models restore here as well, with the copy listing
// the same sphere as the body it was copied from.
TEST_F(MeshdsTest, DemoProvesItsRoundTripAndExitsZero) {
    const RunResult result = run({"demo", "--output-dir", "demo"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("100820 triangles"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("bit for bit"), std::string::npos) << result.out;
    // The whole listing is compared, so a stray file left by the demo fails too. The names stand
    // in byte order, '-' before '.'.
    EXPECT_EQ(listing("demo"),
              (std::vector<std::string>{"demo-binary.model", "demo-text.model", "demo.png"}));
    const std::vector<BodyData> text = restore_bodies("demo/demo-text.model");
    const std::vector<BodyData> binary = restore_bodies("demo/demo-binary.model");
    ASSERT_EQ(text.size(), 2u);
    ASSERT_EQ(text[0].size(), 2u);
    ASSERT_EQ(text[1].size(), 1u);
    EXPECT_TRUE(same_bits(text[0][0].coordinates, text[1][0].coordinates));
    // Three indices per triangle make 302460, tying the printed triangle count to what the file
    // really holds.
    EXPECT_EQ(text[0][0].indices.size(), 3u * 100820);
    ASSERT_EQ(binary.size(), 2u);
    // Setting the two files against each other shows a value lost in just one encoding.
    EXPECT_TRUE(same_bits(corner_triangles(binary), corner_triangles(text)));
    EXPECT_GT(decode_png(path("demo/demo.png")).width, 0);
}

}  // namespace
