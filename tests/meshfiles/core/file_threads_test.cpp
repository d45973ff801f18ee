// Text mesh files read and written on several threads: the same arrays, bytes, notes and errors
// for every number of them, on files of many chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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

// An ASCII STL of several MiB (many chunks) in several solids, with what real files hold: capital
// words, CRLF lines, statements spread over lines and run together on one, facets of four and five
// corners, unreadable normals and names that hold the grammar's words. Corners repeat those of
// facets near and far (and 0 stays apart from -0), so that merging them matters across chunks.
struct StlFixture {
    std::vector<std::string> lines;
    std::vector<std::vector<std::array<double, 3>>> facets;
    std::vector<std::size_t> plain_facet_lines;  // where facets of the plainest form start
    long long solids = 0;
    std::size_t unreadable_normal_line = 0;

    std::string text() const {
        std::string all;
        for (const std::string& line : lines) {
            all += line;
            all += '\n';
        }
        return all;
    }

    // The arrays the file denotes: corners merged by their bits in the order they first come, or
    // three vertices of their own for each triangle of every facet's fan.
    meshfiles::Mesh mesh(bool merge) const {
        meshfiles::Mesh mesh;
        std::map<std::array<std::uint64_t, 3>, int> vertices;
        auto vertex_of = [&](const std::array<double, 3>& xyz) {
            const std::array<std::uint64_t, 3> bits = {bits_of(xyz[0]), bits_of(xyz[1]),
                                                       bits_of(xyz[2])};
            const auto found = vertices.find(bits);
            if (merge && found != vertices.end()) {
                return found->second;
            }
            const int vertex = static_cast<int>(mesh.coordinates.size() / 3);
            mesh.coordinates.insert(mesh.coordinates.end(), xyz.begin(), xyz.end());
            vertices.emplace(bits, vertex);
            return vertex;
        };
        for (const auto& corners : facets) {
            if (merge) {
                std::vector<int> polygon;
                for (const auto& xyz : corners) {
                    polygon.push_back(vertex_of(xyz));
                }
                for (std::size_t corner = 1; corner + 1 < polygon.size(); ++corner) {
                    mesh.indices.insert(mesh.indices.end(),
                                        {polygon[0], polygon[corner], polygon[corner + 1]});
                }
                continue;
            }
            for (std::size_t corner = 1; corner + 1 < corners.size(); ++corner) {
                for (const std::size_t taken : {std::size_t{0}, corner, corner + 1}) {
                    mesh.indices.push_back(vertex_of(corners[taken]));
                }
            }
        }
        return mesh;
    }
};

StlFixture many_chunk_stl() {
    StlFixture stl;
    std::uint64_t state = 11;
    std::vector<std::array<double, 3>> seen;
    auto next_corner = [&](int facet, int corner) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const std::uint64_t pick = state >> 40;
        if (facet % 101 == 3) {
            return corner % 2 == 0 ? std::array<double, 3>{0, 0, 0}
                                   : std::array<double, 3>{0, -0.0, 0};
        }
        if (!seen.empty() && pick % 3 != 0) {
            // Mostly a corner of the last facets, now and then one from anywhere before.
            const std::size_t back =
                pick % 7 == 0 ? pick % seen.size() : pick % std::min<std::size_t>(seen.size(), 40);
            return seen[seen.size() - 1 - back];
        }
        std::array<double, 3> xyz;
        for (double& value : xyz) {
            value = awkward_double(state);
        }
        seen.push_back(xyz);
        return xyz;
    };
    auto vertex_text = [](const std::array<double, 3>& xyz) {
        return shortest(xyz[0]) + " " + shortest(xyz[1]) + " " + shortest(xyz[2]);
    };
    stl.lines.push_back("\xEF\xBB\xBFsolid first part");
    stl.solids = 1;
    constexpr int kFacets = 36000;
    for (int facet = 0; facet < kFacets; ++facet) {
        if (facet % 5000 == 4999) {
            // A new solid; its name holds the grammar's words, and one starts without the end of
            // the one before.
            if (facet % 10000 != 9999) {
                stl.lines.push_back("endsolid facet vertex 1 2 3");
            }
            stl.lines.push_back("SOLID endloop outer 4 5 6");
            ++stl.solids;
        }
        const int corners = facet % 97 == 5 ? 4 : facet % 389 == 7 ? 5 : 3;
        std::vector<std::array<double, 3>> polygon;
        for (int corner = 0; corner < corners; ++corner) {
            polygon.push_back(next_corner(facet, corner));
        }
        stl.facets.push_back(polygon);
        if (facet == kFacets * 3 / 5) {
            stl.unreadable_normal_line = stl.lines.size() + 1;
            stl.lines.push_back("facet normal 1.#QNAN 0 -1.#IND");
            stl.lines.push_back("outer loop");
        } else if (facet % 13 == 1) {
            // Statements run together and spread over lines.
            stl.lines.push_back("facet normal 0 0 1 outer loop vertex " + vertex_text(polygon[0]));
            for (int corner = 1; corner < corners; ++corner) {
                stl.lines.push_back("vertex " + shortest(polygon[corner][0]));
                stl.lines.push_back("  " + shortest(polygon[corner][1]) + "\t" +
                                    shortest(polygon[corner][2]));
            }
            stl.lines.push_back("endloop endfacet");
            continue;
        } else if (facet % 11 == 2) {
            stl.lines.push_back("  FACET Normal 0 -1 0\r");
            stl.lines.push_back("    OUTER LOOP\r");
            for (const auto& xyz : polygon) {
                stl.lines.push_back("      Vertex " + vertex_text(xyz) + "\r");
            }
            stl.lines.push_back("    ENDLOOP\r");
            stl.lines.push_back("  ENDFACET\r");
            continue;
        } else {
            if (corners == 3) {
                stl.plain_facet_lines.push_back(stl.lines.size());
            }
            stl.lines.push_back("facet normal 0 0 1");
            stl.lines.push_back("outer loop");
        }
        for (const auto& xyz : polygon) {
            stl.lines.push_back("vertex " + vertex_text(xyz));
        }
        stl.lines.push_back("endloop");
        stl.lines.push_back("endfacet");
    }
    stl.lines.push_back("endsolid last");
    return stl;
}

class StlFileThreads : public MeshFileThreads {
  protected:
    static void SetUpTestSuite() {
        MeshFileThreads::SetUpTestSuite();
        stl_ = new StlFixture(many_chunk_stl());
    }
    static void TearDownTestSuite() {
        delete stl_;
        MeshFileThreads::TearDownTestSuite();
    }

    static std::string stl_error(const std::string& file, int threads) {
        meshfiles::ReadReport report;
        try {
            read(file, Format::stl, threads, report);
        } catch (const meshfiles::file_error& error) {
            return error.what();
        }
        return "";
    }

    // The message reading `text` gives on one thread, checked to name `line` and hold `message`
    // and to be the same on every other number of threads.
    static void expect_the_same_error(const std::string& text, std::size_t line,
                                      const std::string& message) {
        const std::string file = write_file("broken.stl", text);
        const std::string of_one = stl_error(file, 1);
        EXPECT_NE(of_one.find(": line " + std::to_string(line) + ": " + message), std::string::npos)
            << of_one;
        for (int threads : kThreadCounts) {
            EXPECT_EQ(stl_error(file, threads), of_one) << threads << " threads";
        }
    }

    static StlFixture* stl_;
};

StlFixture* StlFileThreads::stl_ = nullptr;

TEST_F(StlFileThreads, AsciiStlReadsToTheSameBitsNotesAndCountsOnAnyNumberOfThreads) {
    const std::string text = stl_->text();
    ASSERT_GT(text.size(), std::size_t(9) << 20);  // past the first batch of 2 or 3 threads
    const std::string file = write_file("many.stl", text);
    for (const bool merge : {true, false}) {
        SCOPED_TRACE(merge ? "corners merged" : "corners kept");
        const meshfiles::Mesh expected = stl_->mesh(merge);
        std::vector<std::string> notes_of_one;
        for (int threads : kThreadCounts) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            meshfiles::ReadOptions options;
            options.threads = threads;
            options.merge_stl_vertices = merge;
            meshfiles::ReadReport report;
            const meshfiles::Mesh mesh = meshfiles::read_mesh(file, Format::stl, options, report);
            ASSERT_EQ(mesh.coordinates.size(), expected.coordinates.size());
            std::size_t differing = 0;
            for (std::size_t at = 0; at < mesh.coordinates.size(); ++at) {
                differing += bits_of(mesh.coordinates[at]) != bits_of(expected.coordinates[at]);
            }
            EXPECT_EQ(differing, 0u);
            EXPECT_TRUE(mesh.indices == expected.indices);
            EXPECT_EQ(report.triangles, static_cast<long long>(expected.indices.size() / 3));
            EXPECT_EQ(report.vertices, static_cast<long long>(expected.coordinates.size() / 3));
            if (threads == 1) {
                notes_of_one = report.notes;
                const std::string joined = ::testing::PrintToString(notes_of_one);
                EXPECT_NE(joined.find("the first '1.#QNAN' on line " +
                                      std::to_string(stl_->unreadable_normal_line)),
                          std::string::npos)
                    << joined;
                EXPECT_NE(joined.find("joined " + std::to_string(stl_->solids) + " solids"),
                          std::string::npos)
                    << joined;
                EXPECT_NE(joined.find("fanned"), std::string::npos) << joined;
            }
            EXPECT_EQ(report.notes, notes_of_one);
        }
    }
}

// A fault deep in the file (past the first batch of chunks for two or three threads) is named at
// its line, in the same words, whatever the number of threads.
TEST_F(StlFileThreads, AsciiStlErrorsNameTheSameLineOnAnyNumberOfThreads) {
    struct Case {
        const char* what;
        // Lines put in place of those of a facet's (from its first, "facet normal").
        std::vector<std::pair<std::size_t, std::string>> bad_lines;
        std::size_t named;  // the line the message names, from the facet's first
        const char* message;
    };
    const Case cases[] = {
        {"a word for a coordinate", {{2, "vertex 1 2 zz"}}, 2, "'zz' is not a number"},
        {"an overflowing coordinate", {{3, "vertex 1 1e999 2"}}, 3, "'1e999' overflows a double"},
        {"a corner of two coordinates", {{2, "vertex 1 2"}}, 3, "'vertex' is not a number"},
        {"no endloop", {{5, ""}}, 6, "expected 'vertex' or 'endloop', found 'endfacet'"},
        {"a facet of two corners", {{4, " "}}, 6, "a facet of 2 corners"},
        {"a solid's end inside a facet",
         {{1, "endsolid x"}},
         1,
         "expected 'outer', found 'endsolid'"},
        {"a facet after the solid's end",
         {{5, "endloop endfacet"}, {6, "endsolid x y"}},
         7,
         "expected 'solid', found '"},
        {"a word too many", {{0, "facet normal 0 0 1 outer"}}, 1, "expected 'loop', found 'outer'"},
        {"a facet without its end", {{6, ""}}, 7, "expected 'endfacet', found 'facet'"},
    };
    const std::size_t facet = stl_->plain_facet_lines[stl_->plain_facet_lines.size() * 4 / 5];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StlFixture broken = *stl_;
        for (const auto& [offset, text] : c.bad_lines) {
            broken.lines[facet + offset] = text;
        }
        expect_the_same_error(broken.text(), facet + 1 + c.named, c.message);
    }
}

// A facet left open where the file ends is named at the file's last line.
TEST_F(StlFileThreads, AsciiStlFacetsLeftOpenAtTheEndNameTheLastLineOnAnyNumberOfThreads) {
    const struct {
        const char* ending;
        const char* message;
    } cases[] = {
        {"facet", "the file ends where 'normal' was due"},
        {"facet normal 0 1\n\n", "the file ends where a normal was due"},
        {"facet normal 0 0 1", "the file ends where 'outer' was due"},
        {"facet normal 0 0 1\nouter\n", "the file ends where 'loop' was due"},
        {"facet normal 0 0 1\nouter loop\nvertex 1 2 3\n", "the file ends inside a facet"},
        {"facet normal 0 0 1\nouter loop\nvertex 1 2", "the file ends where a number was due"},
        {"facet normal 0 0 1\nouter loop\nvertex 1 2 3\nvertex 3 2 1\nvertex 0 0 0\nendloop\n",
         "the file ends where 'endfacet' was due"},
    };
    std::string start;
    for (std::size_t line = 0; line < stl_->plain_facet_lines.back(); ++line) {
        start += stl_->lines[line] + '\n';
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        const std::string text = start + c.ending;
        const std::size_t lines = static_cast<std::size_t>(
            std::count(text.begin(), text.end(), '\n') + (text.back() != '\n'));
        expect_the_same_error(text, lines, c.message);
    }
}

// Facets of three and four corners with every token on a line of its own, after a solid whose name
// is `name_length` letters long: as the name grows, the end of the first chunk (at a line end
// before its first MiB) moves through every place in a facet.
StlFixture one_token_a_line_stl(std::size_t name_length) {
    StlFixture stl;
    stl.lines.push_back("solid " + std::string(name_length, 'n'));
    stl.solids = 1;
    std::uint64_t state = 5;
    for (int facet = 0; facet < 4000; ++facet) {
        std::vector<std::array<double, 3>> polygon(facet % 3 == 0 ? 4 : 3);
        for (auto& xyz : polygon) {
            for (double& value : xyz) {
                value = facet % 2 == 0 && !stl.facets.empty() ? stl.facets.back()[0][0]
                                                              : awkward_double(state);
            }
        }
        stl.facets.push_back(polygon);
        for (const char* word : {"facet", "normal", "0", "0", "1", "outer", "loop"}) {
            stl.lines.push_back(word);
        }
        for (const auto& xyz : polygon) {
            stl.lines.push_back("vertex");
            for (double value : xyz) {
                stl.lines.push_back(shortest(value));
            }
        }
        stl.lines.push_back("endloop");
        stl.lines.push_back("endfacet");
    }
    stl.lines.push_back("endsolid");
    return stl;
}

TEST_F(StlFileThreads, AsciiStlFacetsAcrossTheEndOfAChunkReadWhereverItFalls) {
    for (std::size_t name_length = 0; name_length < 300; name_length += 7) {
        SCOPED_TRACE("a name of " + std::to_string(name_length) + " letters");
        const StlFixture stl = one_token_a_line_stl(name_length);
        const std::string file = write_file("straddling.stl", stl.text());
        for (const bool merge : {true, false}) {
            const meshfiles::Mesh expected = stl.mesh(merge);
            for (int threads : {1, 3}) {
                meshfiles::ReadOptions options;
                options.threads = threads;
                options.merge_stl_vertices = merge;
                meshfiles::ReadReport report;
                const meshfiles::Mesh mesh =
                    meshfiles::read_mesh(file, Format::stl, options, report);
                EXPECT_TRUE(mesh.indices == expected.indices) << threads << " threads";
                EXPECT_EQ(mesh.coordinates.size(), expected.coordinates.size());
                EXPECT_EQ(std::memcmp(mesh.coordinates.data(), expected.coordinates.data(),
                                      sizeof(double) * std::min(mesh.coordinates.size(),
                                                                expected.coordinates.size())),
                          0)
                    << threads << " threads";
            }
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
