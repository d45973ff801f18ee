// Binary STL corners merged by their bits: the arrays are those of merging the corners one at a
// time in file order, whatever the order of the triangles and the number of threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZEMOMeshFilesCore.h"
#include "scratch_directory.h"

namespace {

// The three float bit patterns of each corner, triangle after triangle.
using Corners = std::vector<std::uint32_t>;

// Maps the bits of a float to the double of the same value in one of three ways. An all-ones
// exponent (infinity or NaN) is assembled from its fields, a zero keeps only its sign, and other
// values go through the language's own conversion, which is exact from float to double.
double widened(std::uint32_t bits) {
    // Done by hand so that a signalling NaN keeps its bits, as the reader promises.
    const std::uint32_t exponent = (bits >> 23) & 0xff;
    // The sign moves from bit 31 to bit 63. For a zero this is the whole result, so 0x80000000
    // gives 0x8000000000000000 and -0 stays apart from +0.
    std::uint64_t wide = static_cast<std::uint64_t>(bits >> 31) << 63;
    const std::uint64_t fraction = bits & 0x7fffff;
    if (exponent == 0xff) {
        // A double has 52 fraction bits and a float 23, so the fraction moves up by 29 to stay
        // aligned at the top. 0x7f800001 becomes 0x7ff0000020000000, still signalling because the
        // top fraction bit stays clear.
        wide |= std::uint64_t(0x7ff) << 52 | fraction << 29;
    } else if (exponent != 0 || fraction != 0) {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        const double as_double = value;
        // Replaces all of `wide`, sign included, since the converted value carries its own sign.
        std::memcpy(&wide, &as_double, sizeof wide);
    }
    double result;
    std::memcpy(&result, &wide, sizeof result);
    return result;
}

// The merge done the plain way: corners in file order, a new vertex for bits not seen before.
meshfiles::Mesh merged_in_file_order(const Corners& corners) {
    struct Key {
        std::uint32_t xyz[3];
        // Compares bits, not floats: a NaN must equal itself to be found again, and +0 must not
        // match -0. Float comparison would get both wrong.
        bool operator==(const Key& other) const {
            return std::memcmp(xyz, other.xyz, sizeof xyz) == 0;
        }
    };
    struct KeyHash {
        // A collision costs only time, because operator== decides whether two corners are the
        // same.
        std::size_t operator()(const Key& key) const {
            return (static_cast<std::size_t>(key.xyz[0]) * 31 + key.xyz[1]) * 1000003 + key.xyz[2];
        }
    };
    std::unordered_map<Key, int, KeyHash> vertex_of;
    meshfiles::Mesh mesh;
    for (std::size_t corner = 0; corner < corners.size() / 3; ++corner) {
        const Key key{{corners[3 * corner], corners[3 * corner + 1], corners[3 * corner + 2]}};
        // The size is taken before the insertion, so a new corner gets the next free number, while
        // a corner seen before keeps its stored one. Corners A, B, A give the indices 0, 1, 0 and
        // six coordinates.
        const auto found = vertex_of.try_emplace(key, static_cast<int>(vertex_of.size()));
        if (found.second) {
            for (std::uint32_t bits : key.xyz) {
                mesh.coordinates.push_back(widened(bits));
            }
        }
        mesh.indices.push_back(found.first->second);
    }
    return mesh;
}

std::uint32_t bits_of(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// `triangles` triangles in random order whose corners are drawn from a few points, so that most
// corners repeat: among them +0 and -0 apart, NaNs of several payloads and signs, infinities.
Corners shuffled_corners(std::size_t triangles, std::uint32_t seed, bool with_nans) {
    std::mt19937 random(seed);
    std::vector<std::uint32_t> values = {bits_of(0.0f),     bits_of(-0.0f),  bits_of(0.1f),
                                         bits_of(1.0f / 3), bits_of(-7.25f), bits_of(1e-40f),
                                         0x7f800000u,       0xff800000u};
    // Left out for the comparison with ASCII, since printing a NaN as text does not keep its
    // payload.
    if (with_nans) {
        values.insert(values.end(), {0x7fc00000u, 0x7fc00001u, 0xffc00000u, 0x7f800001u});
    }
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
    // The added 1 keeps the count above zero, as it is a divisor below: one triangle draws from 1
    // point. For 100000 triangles, 300000 corners share 50001 points, about six uses each.
    const std::size_t points = triangles / 2 + 1;
    Corners pool;
    for (std::size_t point = 0; point < points; ++point) {
        for (int axis = 0; axis < 3; ++axis) {
            // About a quarter of the coordinates are special values, so points often differ from
            // each other in ordinary axes yet share a zero, infinity or NaN in another.
            pool.push_back(random() % 4 == 0 ? values[random() % values.size()]
                                             : bits_of(coordinate(random)));
        }
    }
    Corners corners;
    for (std::size_t corner = 0; corner < 3 * triangles; ++corner) {
        const std::size_t point = random() % points;
        corners.insert(corners.end(), pool.begin() + 3 * point, pool.begin() + 3 * point + 3);
    }
    return corners;
}

// Appends the low byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
void put_32(std::string& out, std::uint32_t value) {
    for (int byte = 0; byte < 4; ++byte) {
        out.push_back(static_cast<char>(value >> (8 * byte)));
    }
}

// Binary mode keeps bytes equal to a newline from being translated on Windows. The ASSERT macros
// return from the function they stand in, which therefore has to return void.
void write_file(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
}

// Lays out an 80-byte header, the triangle count, then 50 bytes a triangle: 12 of normal, 36 of
// corners and 2 of attributes. One triangle makes 134 bytes. The header's filler also keeps the
// file from beginning with "solid", as the text form does.
std::string binary_stl(const Corners& corners) {
    std::string bytes(80, 'x');
    const std::size_t triangles = corners.size() / 9;
    put_32(bytes, static_cast<std::uint32_t>(triangles));
    for (std::size_t triangle = 0; triangle < triangles; ++triangle) {
        for (int normal = 0; normal < 3; ++normal) {
            put_32(bytes, 0);
        }
        for (int value = 0; value < 9; ++value) {
            put_32(bytes, corners[9 * triangle + value]);
        }
        // Triangles 0, 5, 10 and so on get nonzero attribute bytes, which the reader's note about
        // skipped colours is checked against.
        bytes += std::string(2, triangle % 5 == 0 ? '\1' : '\0');
    }
    return bytes;
}

// The same corners as text, each float written as the double it widens to, exactly.
std::string ascii_stl(const Corners& corners) {
    std::string text = "solid s\n";
    char number[64];
    for (std::size_t triangle = 0; triangle < corners.size() / 9; ++triangle) {
        text += "facet normal 0 0 0\nouter loop\n";
        for (int corner = 0; corner < 3; ++corner) {
            text += "vertex";
            for (int axis = 0; axis < 3; ++axis) {
                // 17 significant digits are enough for a double to be read back unchanged, and a
                // negative zero prints with its sign.
                std::snprintf(number, sizeof number, " %.17g",
                              widened(corners[9 * triangle + 3 * corner + axis]));
                text += number;
            }
            text += "\n";
        }
        text += "endloop\nendfacet\n";
    }
    return text + "endsolid s\n";
}

// Comparing with == would reject equal NaNs and accept +0 for -0. The sizes are compared first so
// that memcmp stays inside both arrays.
bool same_bits(const std::vector<double>& first, const std::vector<double>& second) {
    return first.size() == second.size() &&
           std::memcmp(first.data(), second.data(), first.size() * sizeof(double)) == 0;
}

class CornerMerge : public ::testing::Test {
  protected:
    void SetUp() override { directory_ = tavi_test::make_scratch_directory("meshfiles-merge-"); }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    // Writes the bytes under the test's own directory and reads them back with only the thread
    // count changed from the default options, so merging is left at its default.
    meshfiles::Mesh read(const std::string& name, const std::string& bytes, int threads,
                         meshfiles::ReadReport& report) {
        const std::string path = (directory_ / name).string();
        write_file(path, bytes);
        meshfiles::ReadOptions options;
        options.threads = threads;
        return meshfiles::read_mesh(path, meshfiles::Format::stl, options, report);
    }

    std::filesystem::path directory_;
};

TEST_F(CornerMerge, ShuffledTrianglesGiveTheArraysOfMergingInFileOrderOnEveryThreadCount) {
    struct Case {
        std::size_t triangles;
        int threads;
    };
    // Small files are merged one corner at a time; 100,000 triangles make several parts and
    // buckets, and 800,000 more corners than one group of buckets holds.
    for (const Case& test : {Case{1, 1}, Case{7, 8}, Case{3000, 2}, Case{100000, 1},
                             Case{100000, 2}, Case{100000, 8}, Case{800000, 8}}) {
        SCOPED_TRACE(std::to_string(test.triangles) + " triangles, " +
                     std::to_string(test.threads) + " threads");
        // The seed is fixed, so the three cases of 100000 triangles read identical corners and
        // differ only in their threads.
        const Corners corners = shuffled_corners(test.triangles, 17, true);
        const meshfiles::Mesh expected = merged_in_file_order(corners);
        meshfiles::ReadReport report;
        const meshfiles::Mesh mesh =
            read("shuffled.stl", binary_stl(corners), test.threads, report);
        EXPECT_EQ(mesh.indices, expected.indices);
        EXPECT_TRUE(same_bits(mesh.coordinates, expected.coordinates));
        EXPECT_EQ(report.vertices, static_cast<long long>(expected.coordinates.size() / 3));
        EXPECT_EQ(report.triangles, static_cast<long long>(test.triangles));
        // Stops the test here if there is no note, as the next check reads the first one.
        ASSERT_EQ(report.notes.size(), 1u);
        // Rounding up counts the marked triangles: 7 triangles have 2 of them, numbers 0 and 5.
        // Among these cases only the single triangle gives a count of 1, and so the singular word.
        EXPECT_EQ(report.notes[0], "skipped the attribute bytes (colours) of " +
                                       std::to_string((test.triangles + 4) / 5) +
                                       (test.triangles == 1 ? " triangle" : " triangles"));
    }
}

// The ASCII reader merges its corners one at a time, as the binary reader does for small files.
TEST_F(CornerMerge, BinaryAndAsciiOfTheSameCornersMergeAlike) {
    const Corners corners = shuffled_corners(50000, 5, false);
    meshfiles::ReadReport report;
    const meshfiles::Mesh binary = read("same.stl", binary_stl(corners), 4, report);
    const meshfiles::Mesh ascii = read("same_ascii.stl", ascii_stl(corners), 4, report);
    EXPECT_EQ(binary.indices, ascii.indices);
    EXPECT_TRUE(same_bits(binary.coordinates, ascii.coordinates));
}

TEST_F(CornerMerge, EveryCornerAtOnePointIsOneVertex) {
    // 50000 triangles with identical corners, so any split of the corners by their bits puts all
    // 150000 in one place.
    const Corners corners(9 * 50000, bits_of(2.5f));
    meshfiles::ReadReport report;
    const meshfiles::Mesh mesh = read("point.stl", binary_stl(corners), 8, report);
    EXPECT_EQ(mesh.coordinates, (std::vector<double>{2.5, 2.5, 2.5}));
    EXPECT_EQ(mesh.indices, std::vector<int>(3 * 50000, 0));
}

// With merging off, repeated corners stay separate: 1000 triangles give 3000 vertices in file
// order, and each index equals its corner's position.
TEST_F(CornerMerge, KeptCornersAreOneVertexEach) {
    const Corners corners = shuffled_corners(1000, 3, true);
    const std::string path = (directory_ / "kept.stl").string();
    write_file(path, binary_stl(corners));
    meshfiles::ReadOptions options;
    options.merge_stl_vertices = false;
    meshfiles::ReadReport report;
    const meshfiles::Mesh mesh =
        meshfiles::read_mesh(path, meshfiles::Format::stl, options, report);
    ASSERT_EQ(mesh.coordinates.size(), corners.size());
    for (std::size_t value = 0; value < corners.size(); ++value) {
        const double expected = widened(corners[value]);
        // Compared as bytes because the corners include NaNs, which are unequal to themselves as
        // doubles.
        ASSERT_EQ(std::memcmp(&mesh.coordinates[value], &expected, sizeof expected), 0) << value;
    }
    for (std::size_t corner = 0; corner < mesh.indices.size(); ++corner) {
        ASSERT_EQ(mesh.indices[corner], static_cast<int>(corner));
    }
}

}  // namespace
