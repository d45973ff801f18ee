// Text mesh files read and written on several threads: the same arrays, bytes, notes and errors
// for every number of them, on files of many chunks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZEMOMeshFilesCore.h"
#include "environment_variable.h"
#include "scratch_directory.h"

namespace {

using meshfiles::Format;

constexpr int kThreadCounts[] = {1, 2, 3, 8};

std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A double of every magnitude and no short decimal form, from a simple generator.
double awkward_double(std::uint64_t& state) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t exponent = 1023 - 40 + (state >> 58);  // 2^-40 ... 2^23
    const std::uint64_t bits = (state >> 63) << 63 | exponent << 52 | (state & ((1ull << 52) - 1));
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string shortest(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// An OBJ file of several MiB (many chunks) with what real files hold between its vertices and
// faces, and the arrays it denotes. Faces count back from the end as often as forward from the
// start, so that a face near the start of a chunk names vertices of the chunk before.
struct ObjFixture {
    std::vector<std::string> lines;
    std::vector<double> coordinates;
    std::vector<int> indices;

    std::string text() const {
        std::string all = "\xEF\xBB\xBF";
        for (const std::string& line : lines) {
            all += line;
            all += '\n';
        }
        return all;
    }
};

ObjFixture many_chunk_obj() {
    ObjFixture obj;
    std::uint64_t state = 7;
    obj.lines.push_back("# many chunks");
    obj.lines.push_back("mtllib a.mtl");
    // A face ahead of its vertices: indices may name vertices further down.
    obj.lines.push_back("f 1 2 3");
    obj.indices.insert(obj.indices.end(), {0, 1, 2});
    for (int group = 0; group < 24000; ++group) {
        const int first = static_cast<int>(obj.coordinates.size() / 3);
        for (int corner = 0; corner < 3; ++corner) {
            std::string line = "v";
            for (int axis = 0; axis < 3; ++axis) {
                const double value = awkward_double(state);
                obj.coordinates.push_back(value);
                line += " " + shortest(value);
            }
            obj.lines.push_back(group % 5 == 0 ? line + " 0.5\r" : line);
        }
        const std::string a = std::to_string(first + 1), b = std::to_string(first + 2),
                          c = std::to_string(first + 3);
        switch (group % 6) {
            case 0:
                obj.lines.push_back("f -3 -2 -1");
                obj.indices.insert(obj.indices.end(), {first, first + 1, first + 2});
                break;
            case 1:
                obj.lines.push_back("f " + a + "/1 " + b + "/2 " + c + "/3 # textured");
                obj.indices.insert(obj.indices.end(), {first, first + 1, first + 2});
                break;
            case 2:
                // A quad reaching back past this group's vertices, fanned from its first corner.
                obj.lines.push_back("f -4 -3 -2 -1");
                obj.indices.insert(obj.indices.end(),
                                   {first - 1, first, first + 1, first - 1, first + 1, first + 2});
                break;
            case 3:
                obj.lines.push_back("vt 0.25 0.75");
                obj.lines.push_back("f " + a + "//1 " + b + "//1 " + c + "//1");
                obj.indices.insert(obj.indices.end(), {first, first + 1, first + 2});
                break;
            case 4:
                obj.lines.push_back("g part" + std::to_string(group));
                obj.lines.push_back("l " + a + " " + b);
                obj.lines.push_back("f " + a + " " + b);
                break;
            default:
                obj.lines.push_back("");
                obj.lines.push_back("f " + c + " " + a + " " + b);
                obj.indices.insert(obj.indices.end(), {first + 2, first, first + 1});
        }
    }
    return obj;
}

class MeshFileThreads : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        directory_ =
            new std::filesystem::path(tavi_test::make_scratch_directory("meshfiles-threads-"));
        fixture_ = new ObjFixture(many_chunk_obj());
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*directory_);
        delete directory_;
        delete fixture_;
    }

    static std::string write_file(const std::string& name, const std::string& bytes) {
        const std::string file = (*directory_ / name).string();
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    static meshfiles::Mesh read(const std::string& file, Format format, int threads,
                                meshfiles::ReadReport& report) {
        meshfiles::ReadOptions options;
        options.threads = threads;
        return meshfiles::read_mesh(file, format, options, report);
    }

    // The error reading `file` gives, or "" when it reads.
    static std::string error_reading(const std::string& file, int threads) {
        meshfiles::ReadReport report;
        try {
            read(file, Format::obj, threads, report);
        } catch (const meshfiles::file_error& error) {
            return error.what();
        }
        return "";
    }

    static std::filesystem::path* directory_;
    static ObjFixture* fixture_;
};

std::filesystem::path* MeshFileThreads::directory_ = nullptr;
ObjFixture* MeshFileThreads::fixture_ = nullptr;

TEST_F(MeshFileThreads, ObjReadsToTheSameBitsNotesAndCountsOnAnyNumberOfThreads) {
    const std::string text = fixture_->text();
    ASSERT_GT(text.size(), std::size_t(4) << 20);  // several chunks for each thread
    const std::string file = write_file("many.obj", text);
    std::vector<std::string> notes_of_one;
    for (int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        meshfiles::ReadReport report;
        const meshfiles::Mesh mesh = read(file, Format::obj, threads, report);
        ASSERT_EQ(mesh.coordinates.size(), fixture_->coordinates.size());
        std::size_t differing = 0;
        for (std::size_t at = 0; at < mesh.coordinates.size(); ++at) {
            differing += bits_of(mesh.coordinates[at]) != bits_of(fixture_->coordinates[at]);
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_TRUE(mesh.indices == fixture_->indices);
        EXPECT_EQ(report.triangles, static_cast<long long>(fixture_->indices.size() / 3));
        if (threads == 1) {
            notes_of_one = report.notes;
            EXPECT_EQ(notes_of_one.size(), 8u) << ::testing::PrintToString(notes_of_one);
        }
        EXPECT_EQ(report.notes, notes_of_one);
    }
}

// A fault deep in the file (past the first batch of chunks for two threads) is named at its line,
// in the same words, whatever the number of threads; so is one that only the end shows.
TEST_F(MeshFileThreads, ObjErrorsNameTheSameLineOnAnyNumberOfThreads) {
    struct Case {
        const char* what;
        // Lines put in place of those so many lines past the chosen one.
        std::vector<std::pair<std::size_t, std::string>> bad_lines;
        std::size_t named;  // the line the message names, past the chosen one
        const char* message;
    };
    // Lines 20,000 apart (about 1.2 MB) fall in different chunks.
    const Case cases[] = {
        {"a word for a coordinate", {{0, "v 1 2 zz"}}, 0, "'zz' is not a number"},
        {"an overflowing coordinate", {{0, "v 1 1e999 2"}}, 0, "'1e999' overflows a double"},
        {"a face counting back past the first vertex",
         {{0, "f 1 2 -99999999"}},
         0,
         "refers to no vertex"},
        {"a word for an index", {{0, "f 1 x 2"}}, 0, "'x' is not a vertex index"},
        {"indices beyond the last vertex, the largest twice in a chunk and once in a later one",
         {{0, "f 1 2 900001"}, {1, "f 1 2 900002"}, {2, "f 1 2 900002"}, {20000, "f 900002 1 2"}},
         1,
         "index '900002' refers to no vertex"},
    };
    const std::size_t bad_line = fixture_->lines.size() / 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjFixture broken = *fixture_;
        for (const auto& [offset, text] : c.bad_lines) {
            broken.lines[bad_line + offset] = text;
        }
        const std::string file = write_file("broken.obj", broken.text());
        // Lines are counted from 1.
        const std::string expected_place =
            ": line " + std::to_string(bad_line + 1 + c.named) + ": ";
        const std::string of_one = error_reading(file, 1);
        EXPECT_NE(of_one.find(expected_place), std::string::npos) << of_one;
        EXPECT_NE(of_one.find(c.message), std::string::npos) << of_one;
        for (int threads : kThreadCounts) {
            EXPECT_EQ(error_reading(file, threads), of_one) << threads << " threads";
        }
    }
}

// A line is refused when it fills the largest line buffer, wherever the chunks fall. (A suite of
// its own: its 64 MiB lines would take long under the thread checker, and they test no race.)
class ChunkedLines : public MeshFileThreads {};

TEST_F(ChunkedLines, ObjLinesUpToTheLongestAreReadAndLongerOnesRefusedAtTheirLine) {
    constexpr std::size_t kLongest = std::size_t(64) << 20;
    const std::string start = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string end = "\nf 1 2 3\n";
    const std::string fits =
        write_file("fits.obj", start + "#" + std::string(kLongest - 2, 'a') + end);
    const std::string too_long =
        write_file("long.obj", start + "#" + std::string(kLongest - 1, 'a') + end);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EXPECT_EQ(error_reading(fits, threads), "");
        EXPECT_NE(error_reading(too_long, threads).find(": line 4: a line longer than 64 MiB"),
                  std::string::npos);
    }
}

TEST_F(MeshFileThreads, TextFilesAreWrittenToTheSameBytesOnAnyNumberOfThreads) {
    // Two sets, so that runs of lines cross from one set to the next with its indices shifted.
    const std::vector<double>& coordinates = fixture_->coordinates;
    const std::vector<int>& indices = fixture_->indices;
    const long long first_vertices = 60001;  // more triangles than one run of lines
    long long first_triangles = 0;  // those of the fixture's first that name only its vertices
    while (indices[3 * first_triangles] < first_vertices &&
           indices[3 * first_triangles + 1] < first_vertices &&
           indices[3 * first_triangles + 2] < first_vertices) {
        ++first_triangles;
    }
    const std::vector<int> second_indices = {0, 1, 2, 2, 1, 0};
    const std::vector<meshfiles::MeshView> sets = {
        {first_vertices, coordinates.data(), first_triangles, indices.data()},
        {static_cast<long long>(coordinates.size() / 3) - first_vertices,
         coordinates.data() + 3 * first_vertices, 2, second_indices.data()}};
    // The corners of the triangles written, set after set, as a reader of any format gives them.
    std::vector<double> corners;
    for (const meshfiles::MeshView& set : sets) {
        for (long long corner = 0; corner < 3 * set.triangle_count; ++corner) {
            const double* xyz = set.coordinates + 3 * static_cast<std::size_t>(set.indices[corner]);
            corners.insert(corners.end(), xyz, xyz + 3);
        }
    }
    const struct {
        Format format;
        bool keeps_vertices;  // false: STL writes each triangle's corners
    } formats[] = {
        {Format::obj, true}, {Format::off, true}, {Format::ply, true}, {Format::stl, false}};
    for (const auto& [format, keeps_vertices] : formats) {
        SCOPED_TRACE(meshfiles::name_of(format));
        std::string bytes_of_one;
        for (int threads : kThreadCounts) {
            const std::string file =
                (*directory_ / (std::string("written.") + meshfiles::name_of(format))).string();
            meshfiles::WriteOptions options;
            options.encoding = meshfiles::Encoding::ascii;
            options.threads = threads;
            meshfiles::WriteReport report;
            meshfiles::write_meshes(file, sets, format, options, report);
            std::stringstream bytes;
            bytes << std::ifstream(file, std::ios::binary).rdbuf();
            if (threads == 1) {
                bytes_of_one = bytes.str();
                meshfiles::ReadReport read_report;
                const meshfiles::Mesh back = read(file, format, 1, read_report);
                if (keeps_vertices) {
                    EXPECT_TRUE(back.coordinates == coordinates);
                    EXPECT_EQ(back.indices.back(), first_vertices);
                }
                ASSERT_EQ(back.indices.size(), corners.size() / 3);
                std::size_t differing = 0;
                for (std::size_t corner = 0; corner < back.indices.size(); ++corner) {
                    differing +=
                        std::memcmp(
                            &back.coordinates[3 * static_cast<std::size_t>(back.indices[corner])],
                            &corners[3 * corner], 3 * sizeof(double)) != 0;
                }
                EXPECT_EQ(differing, 0u);
            }
            EXPECT_TRUE(bytes.str() == bytes_of_one) << threads << " threads";
        }
    }
}

// The variable read as the kernel reads it: a whole number from 1, at most 64; anything else
// leaves the default, the processor count up to 8.
TEST(MeshFileThreadSetting, FollowsTheSaveFilesVariableAndRange) {
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    const int fallback = processors < 1 ? 1 : processors > 8 ? 8 : processors;
    const char* before = std::getenv("TAVI_FILE_THREADS");
    const std::string kept = before != nullptr ? before : "";
    struct Case {
        const char* text;
        int threads;
    };
    const Case cases[] = {
        {"3", 3},        {"64", 64},       {"65", 64},       {"99999999999999999999", 64},
        {"0", fallback}, {"-2", fallback}, {"8x", fallback}, {"1e9", fallback},
        {"", fallback}};
    for (const Case& c : cases) {
        set_environment("TAVI_FILE_THREADS", c.text);
        EXPECT_EQ(meshfiles::file_threads(), c.threads) << "'" << c.text << "'";
    }
    set_environment("TAVI_FILE_THREADS", before != nullptr ? kept.c_str() : nullptr);
}

}  // namespace
