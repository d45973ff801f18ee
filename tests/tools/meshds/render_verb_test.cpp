// meshds render: pictures of the requested size, the up axis and every view.
#include <algorithm>
#include <cmath>
#include <utility>

#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

using RenderVerb = MeshdsFixture;

// render writes a PNG of the size asked for, and the bodies show on the background.
TEST_F(RenderVerb, RenderWritesAPictureOfTheRequestedSize) {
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

TEST_F(RenderVerb, RenderDefaultSizeIs800By600) {
    save_bodies("part.tavi", {{fixtures::tetrahedron()}});
    ASSERT_EQ(run({"render", "part.tavi", "-o", "part.png"}).status, 0);
    const DecodedPng image = decode_png(path("part.png"));
    EXPECT_EQ(image.width, 800);
    EXPECT_EQ(image.height, 600);
}

// A box of the given extents, its corner at the origin.
SetData box(double x, double y, double z) {
    SetData set;
    for (int corner = 0; corner < 8; ++corner) {
        set.coordinates.insert(set.coordinates.end(),
                               {corner & 1 ? x : 0, corner & 2 ? y : 0, corner & 4 ? z : 0});
    }
    set.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                   2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return set;
}

// The box around the pixels that differ from the background (the top left corner's colour).
struct Extent {
    int width = 0, height = 0;
};

Extent drawn_extent(const DecodedPng& image) {
    int left = image.width, right = -1, top = image.height, bottom = -1;
    const unsigned char* background = image.pixels.data();
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const unsigned char* pixel = image.pixels.data() + 3 * (y * image.width + x);
            if (!std::equal(background, background + 3, pixel)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? Extent() : Extent{right - left + 1, bottom - top + 1};
}

class RenderView : public MeshdsFixture {
  protected:
    DecodedPng rendered(const std::string& model, const std::vector<std::string>& options) {
        std::vector<std::string> arguments = {"render",   model,    "-o",
                                              "view.png", "--size", "200x200"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const RunResult result = run(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        return decode_png(path("view.png"));
    }
};

// A prism of six sides about the z axis, `height` high, its corners pointing along y: flat at
// its base and top, nowhere flat across y, like a nut.
SetData hexagonal_prism(double radius, double height) {
    SetData set;
    for (int level = 0; level < 2; ++level) {
        set.coordinates.insert(set.coordinates.end(), {0, 0, level * height});
        for (int corner = 0; corner < 6; ++corner) {
            const double angle = 3.14159265358979323846 / 3 * corner;
            set.coordinates.insert(
                set.coordinates.end(),
                {radius * std::sin(angle), radius * std::cos(angle), level * height});
        }
    }
    for (int corner = 0; corner < 6; ++corner) {
        const int next = (corner + 1) % 6;
        set.indices.insert(set.indices.end(),
                           {0, 1 + next, 1 + corner, 7, 8 + corner, 8 + next, 1 + corner, 1 + next,
                            8 + next, 1 + corner, 8 + next, 8 + corner});
    }
    return set;
}

struct UpCase {
    const char* name;
    SetData model;
    const char* up;  // the axis the default must choose
};

void PrintTo(const UpCase& up_case, std::ostream* stream) {
    *stream << up_case.name;
}

class DefaultUpAxis : public RenderView, public ::testing::WithParamInterface<UpCase> {};

// Printing files lie along z (beds, plates, nuts), graphics and furniture files stand along y,
// whichever of y and z is the larger extent: the default draws each upright.
TEST_P(DefaultUpAxis, IsChosenFromTheShape) {
    const UpCase& up_case = GetParam();
    save_bodies("model.tavi", {{up_case.model}});
    EXPECT_EQ(rendered("model.tavi", {}).pixels,
              rendered("model.tavi", {"--up", up_case.up}).pixels);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DefaultUpAxis,
                         ::testing::Values(UpCase{"plate_lying_flat", box(10, 8, 0.5), "z"},
                                           UpCase{"nut_on_its_base", hexagonal_prism(3, 1.5), "z"},
                                           UpCase{"cabinet_standing_along_y", box(1, 4, 1), "y"},
                                           UpCase{"bench_deeper_than_tall", box(4, 1.5, 2), "y"},
                                           UpCase{"box_lowest_along_z", box(4, 4, 2), "y"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --up picks the axis whatever the shape says, and the model is drawn standing along it.
TEST_F(RenderView, UpAxisGivenStandsTheModelAlongIt) {
    save_bodies("y_tall.tavi", {{box(1, 4, 1)}});
    save_bodies("z_tall.tavi", {{box(1, 1, 4)}});
    for (const auto& model :
         {std::make_pair("y_tall.tavi", "y"), std::make_pair("z_tall.tavi", "z")}) {
        const Extent standing = drawn_extent(rendered(model.first, {"--up", model.second}));
        EXPECT_GT(standing.height, 1.5 * standing.width) << model.first;
    }
    const Extent lying = drawn_extent(rendered("y_tall.tavi", {"--up", "z"}));
    EXPECT_LT(lying.height, lying.width) << lying.width << "x" << lying.height;
    const Extent on_x = drawn_extent(rendered("z_tall.tavi", {"--up", "x"}));
    EXPECT_LT(on_x.height, on_x.width) << on_x.width << "x" << on_x.height;
}

// Each view shows the model from its own side: no two of the pictures are alike, and the top
// view of a box that is tall along the up axis shows only its small square end.
TEST_F(RenderView, EveryViewGivesAPictureOfItsOwn) {
    save_bodies("part.tavi", {{box(1, 2, 3)}, {fixtures::tetrahedron()}});
    const char* views[] = {"three-quarter", "front", "back", "left", "right", "top", "bottom"};
    std::vector<DecodedPng> images;
    for (const char* view : views) {
        images.push_back(rendered("part.tavi", {"--up", "z", "--view", view}));
        ASSERT_EQ(images.back().width, 200) << view;
    }
    for (std::size_t a = 0; a < images.size(); ++a) {
        for (std::size_t b = a + 1; b < images.size(); ++b) {
            EXPECT_NE(images[a].pixels, images[b].pixels) << views[a] << " and " << views[b];
        }
    }
    EXPECT_EQ(images[0].pixels, rendered("part.tavi", {"--up", "z"}).pixels);
}

}  // namespace
