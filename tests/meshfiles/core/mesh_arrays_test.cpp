// The mesh-file calls on plain arrays, in a program that links the core alone: no model, no kernel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ZEMOMeshFilesCore.h"
#include "scratch_directory.h"

namespace {

using meshfiles::Format;
using meshfiles::MeshView;

// Each test runs in a scratch directory that SetUp makes and TearDown removes with everything in
// it, so directory_is_empty() speaks only for what the current test wrote.
class MeshArrays : public ::testing::Test {
  protected:
    void SetUp() override { directory_ = tavi_test::make_scratch_directory("meshfiles-core-"); }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::string path(const std::string& name) const { return (directory_ / name).string(); }
    bool directory_is_empty() const { return std::filesystem::is_empty(directory_); }

    std::filesystem::path directory_;
};

// Copies the bytes of the double so that two values can be compared exactly. Plain == would take
// -0.0 and 0.0 as equal and so miss a lost sign.
std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Two meshes whose coordinates have no short decimal form, the second one's triangle naming the
// vertex past the first mesh's last.
const std::vector<double> first_coordinates = {0.1, 0.2, 0.3, 1.0 / 3, 0, 0, 0, 2.0 / 3, 1e-300};
const std::vector<int> first_indices = {0, 1, 2};
// The closing -0.0 is there for bits_of: a writer or reader that drops the sign changes the bits
// but not the value under ==.
const std::vector<double> second_coordinates = {5, 5, 5, 6.1, 5, 5, 5, 6.7, 5, 5, 5, -0.0};
const std::vector<int> second_indices = {0, 1, 2, 1, 2, 3};

// The views only point into the constant vectors above, which outlive every test, so returning
// them by value is fine. The counts must match the arrays: 3 vertices for 9 coordinates, 4 for 12.
std::vector<MeshView> two_meshes() {
    return {{3, first_coordinates.data(), 1, first_indices.data()},
            {4, second_coordinates.data(), 2, second_indices.data()}};
}

TEST_F(MeshArrays, SeveralMeshesBecomeOneFileWithShiftedIndicesAndExactCoordinates) {
    for (Format format : {Format::obj, Format::off, Format::ply}) {
        SCOPED_TRACE(meshfiles::name_of(format));
        const std::string file = path(std::string("both.") + meshfiles::name_of(format));
        meshfiles::WriteOptions options;
        // Text encoding makes each coordinate pass through decimal digits, so too few digits for
        // 1.0 / 3 would show up as different bits.
        options.encoding = meshfiles::Encoding::ascii;
        meshfiles::WriteReport written;
        meshfiles::write_meshes(file, two_meshes(), format, options, written);

        meshfiles::ReadReport report;
        const meshfiles::Mesh mesh = meshfiles::read_mesh(file, format, {}, report);
        // The first mesh has 3 vertices, so the second one's 0, 1, 2, 1, 2, 3 come back as 3, 4,
        // 5, 4, 5, 6.
        EXPECT_EQ(mesh.indices, (std::vector<int>{0, 1, 2, 3, 4, 5, 4, 5, 6}));
        std::vector<double> expected = first_coordinates;
        expected.insert(expected.end(), second_coordinates.begin(), second_coordinates.end());
        // Must stop the test on a mismatch, since the loop below indexes both vectors up to
        // expected.size().
        ASSERT_EQ(mesh.coordinates.size(), expected.size());
        for (std::size_t at = 0; at < expected.size(); ++at) {
            EXPECT_EQ(bits_of(mesh.coordinates[at]), bits_of(expected[at])) << "coordinate " << at;
        }
    }
}

TEST_F(MeshArrays, AnIndexOutsideItsOwnMeshIsRefusedBeforeAnythingIsOpened) {
    // Vertex 3 exists in the file as a whole, but not in the second mesh of three vertices.
    const std::vector<int> past_its_own = {0, 1, 3};
    std::vector<MeshView> meshes = two_meshes();
    // The view claims 3 vertices, so 3 is the first index out of range, although the array behind
    // it holds a fourth.
    meshes[1] = {3, second_coordinates.data(), 1, past_its_own.data()};
    meshfiles::WriteReport written;
    try {
        meshfiles::write_meshes(path("bad.obj"), meshes, Format::obj, {}, written);
        ADD_FAILURE() << "written";
    } catch (const meshfiles::file_error& error) {
        EXPECT_NE(
            std::string(error.what()).find("triangle 0 of triangle set 1 names vertex 3 of 3"),
            std::string::npos)
            << error.what();
    }
    // Reached after either outcome, because ADD_FAILURE does not end the test.
    EXPECT_TRUE(directory_is_empty());
}

TEST_F(MeshArrays, AViewWhoseArraysCannotHoldItsCountsIsRefused) {
    struct Case {
        const char* what;
        MeshView view;
    };
    // Each case breaks one thing. The negative vertex count comes with no triangles and null
    // indices, so that the count itself is what gets refused.
    const Case cases[] = {
        {"no coordinates", {3, nullptr, 1, first_indices.data()}},
        {"no indices", {3, first_coordinates.data(), 1, nullptr}},
        {"a negative triangle count", {3, first_coordinates.data(), -1, first_indices.data()}},
        {"a negative vertex count", {-3, first_coordinates.data(), 0, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        meshfiles::WriteReport written;
        try {
            // The bad view follows a good one, hence "triangle set 1" in the message, counted from
            // zero.
            meshfiles::write_meshes(path("bad.ply"), {two_meshes()[0], c.view}, Format::ply, {},
                                    written);
            ADD_FAILURE() << "written";
        } catch (const meshfiles::file_error& error) {
            EXPECT_NE(std::string(error.what()).find("triangle set 1 has"), std::string::npos)
                << error.what();
        }
        EXPECT_TRUE(directory_is_empty());
    }
}

}  // namespace
