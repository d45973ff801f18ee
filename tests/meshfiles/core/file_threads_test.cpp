// Mesh files read and written on several threads: the same arrays, bytes, notes and errors for
// every number of them, on files of many chunks.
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
#include <stdexcept>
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

// That a read gave these very arrays: the coordinates bit for bit, the indices, and their counts
// in the report.
void expect_arrays(const meshfiles::Mesh& mesh, const meshfiles::ReadReport& report,
                   const std::vector<double>& coordinates, const std::vector<int>& indices) {
    ASSERT_EQ(mesh.coordinates.size(), coordinates.size());
    std::size_t differing = 0;
    for (std::size_t at = 0; at < mesh.coordinates.size(); ++at) {
        differing += bits_of(mesh.coordinates[at]) != bits_of(coordinates[at]);
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_TRUE(mesh.indices == indices);
    EXPECT_EQ(report.vertices, static_cast<long long>(coordinates.size() / 3));
    EXPECT_EQ(report.triangles, static_cast<long long>(indices.size() / 3));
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

// A text file of several MiB (many chunks) with what real files hold between its vertices and
// faces, and the arrays and notes it denotes. The error cases put lines in place of some: a
// vertex's or a face's, counted from one in the middle of the vertices or the faces.
struct TextFixture {
    Format format = Format::obj;
    std::string start;  // before the first line
    std::vector<std::string> lines;
    std::vector<double> coordinates;
    std::vector<int> indices;
    std::size_t notes = 0;
    std::string known_note;
    // Lines that each hold one whole vertex or face (and nothing else), in file order.
    std::vector<std::size_t> vertex_lines;
    std::vector<std::size_t> face_lines;

    std::string text() const {
        std::string all = start;
        for (const std::string& line : lines) {
            all += line;
            all += '\n';
        }
        return all;
    }
    std::string file_name() const { return std::string("many.") + meshfiles::name_of(format); }

    // x, y and z of a new vertex, as text.
    std::string vertex(std::uint64_t& state) {
        std::string text;
        for (int axis = 0; axis < 3; ++axis) {
            const double value = awkward_double(state);
            coordinates.push_back(value);
            text += (axis == 0 ? "" : " ") + shortest(value);
        }
        return text;
    }
    void line_of(std::vector<std::size_t>& kind, const std::string& line) {
        kind.push_back(lines.size());
        lines.push_back(line);
    }
};

// Faces count back from the end as often as forward from the start, so that a face near the
// start of a chunk names vertices of the chunk before.
TextFixture many_chunk_obj() {
    TextFixture obj;
    obj.format = Format::obj;
    obj.start = "\xEF\xBB\xBF";
    obj.notes = 8;
    obj.known_note = "skipped 4000 faces of 2 corners (lines)";
    std::uint64_t state = 7;
    obj.lines.push_back("# many chunks");
    obj.lines.push_back("mtllib a.mtl");
    // A face ahead of its vertices: indices may name vertices further down.
    obj.lines.push_back("f 1 2 3");
    obj.indices.insert(obj.indices.end(), {0, 1, 2});
    for (int group = 0; group < 24000; ++group) {
        const int first = static_cast<int>(obj.coordinates.size() / 3);
        for (int corner = 0; corner < 3; ++corner) {
            const std::string line = "v " + obj.vertex(state);
            obj.line_of(obj.vertex_lines, group % 5 == 0 ? line + " 0.5\r" : line);
        }
        const std::string a = std::to_string(first + 1), b = std::to_string(first + 2),
                          c = std::to_string(first + 3);
        switch (group % 6) {
            case 0:
                obj.line_of(obj.face_lines, "f -3 -2 -1");
                obj.indices.insert(obj.indices.end(), {first, first + 1, first + 2});
                break;
            case 1:
                obj.line_of(obj.face_lines, "f " + a + "/1 " + b + "/2 " + c + "/3 # textured");
                obj.indices.insert(obj.indices.end(), {first, first + 1, first + 2});
                break;
            case 2:
                // A quad reaching back past this group's vertices, fanned from its first corner.
                obj.line_of(obj.face_lines, "f -4 -3 -2 -1");
                obj.indices.insert(obj.indices.end(),
                                   {first - 1, first, first + 1, first - 1, first + 1, first + 2});
                break;
            case 3:
                obj.lines.push_back("vt 0.25 0.75");
                obj.line_of(obj.face_lines, "f " + a + "//1 " + b + "//1 " + c + "//1");
                obj.indices.insert(obj.indices.end(), {first, first + 1, first + 2});
                break;
            case 4:
                obj.lines.push_back("g part" + std::to_string(group));
                obj.lines.push_back("l " + a + " " + b);
                obj.lines.push_back("f " + a + " " + b);
                break;
            default:
                obj.lines.push_back("");
                obj.line_of(obj.face_lines, "f " + c + " " + a + " " + b);
                obj.indices.insert(obj.indices.end(), {first + 2, first, first + 1});
        }
    }
    return obj;
}

constexpr int kVertices = 72000;
constexpr int kFaces = 60000;

// Face `face` of the OFF and PLY fixtures: a triangle, or every third a quad (fanned), over
// vertices spread through the file; its corners' text, and its triangles added to `fixture`.
std::string corners_of_face(int face, TextFixture& fixture) {
    const int quad = face % 3 == 1;
    const int a = (face * 7) % kVertices, b = (a + 1) % kVertices, c = (a + 2) % kVertices,
              d = (a + 3) % kVertices;
    fixture.indices.insert(fixture.indices.end(), {a, b, c});
    if (quad) {
        fixture.indices.insert(fixture.indices.end(), {a, c, d});
    }
    return std::to_string(3 + quad) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
           std::to_string(c) + (quad ? " " + std::to_string(d) : "");
}

// Comments and blank lines anywhere, values after x y z, face colours, polygons, CR LF and tabs.
TextFixture many_chunk_off() {
    TextFixture off;
    off.format = Format::off;
    off.notes = 3;
    off.known_note = "skipped the colours of 30000 faces";
    std::uint64_t state = 11;
    off.lines = {"OFF # many chunks", "",
                 std::to_string(kVertices) + " " + std::to_string(kFaces) + " 0"};
    for (int vertex = 0; vertex < kVertices; ++vertex) {
        std::string line = off.vertex(state);
        if (vertex % 7 == 0) {
            line += " 0.5 0.25 0.125 1";  // a colour
        }
        if (vertex % 13 == 0) {
            off.lines.push_back(vertex % 2 == 0 ? "" : " \t# between vertices");
        }
        off.line_of(off.vertex_lines, vertex % 5 == 0 ? line + "\r" : line + "#x y z");
    }
    for (int face = 0; face < kFaces; ++face) {
        const std::string corners = corners_of_face(face, off);
        switch (face % 4) {
            case 0:
                off.line_of(off.face_lines, corners);
                break;
            case 1:
                off.lines.push_back("# a face");
                off.line_of(off.face_lines, "\t" + corners + "  # polygon\r");
                break;
            case 2:
                off.line_of(off.face_lines, corners + " 255 0 0");
                break;
            default:
                off.lines.push_back("");
                off.line_of(off.face_lines, corners + " 0.5 0.5 0.5 1.0");
        }
    }
    return off;
}

// Items laid out as writers do and as the format allows: one a line, split over two lines,
// several on one, blank lines between; extra properties, lists and elements skipped.
TextFixture many_chunk_ply() {
    TextFixture ply;
    ply.format = Format::ply;
    ply.notes = 4;
    ply.known_note = "skipped the element 'edge' (1000 items)";
    std::uint64_t state = 13;
    ply.lines = {"ply",
                 "format ascii 1.0",
                 "comment many chunks",
                 "obj_info not read",
                 "element vertex " + std::to_string(kVertices),
                 "property double x",
                 "property float nx",
                 "property double y",
                 "property double z",
                 "property uchar red",
                 "element face " + std::to_string(kFaces),
                 "property list uchar int vertex_indices",
                 "property list uchar float texcoord",
                 "property uchar green",
                 "element edge 1000",
                 "property int vertex1",
                 "property int vertex2",
                 "end_header"};
    std::size_t item = 0;
    bool joined = false;  // the last line waits for the next item
    auto add = [&](std::vector<std::size_t>& kind, const std::string& text) {
        const std::size_t layout = item++ % 8;
        if (joined) {
            ply.lines.back() += " " + text;
            joined = false;
        } else if (layout == 2) {
            const std::size_t split = text.find(' ');
            ply.lines.push_back(text.substr(0, split));
            ply.lines.push_back(text.substr(split + 1));
        } else if (layout == 3) {
            ply.lines.push_back(text);
            joined = true;
        } else {
            if (layout == 5) {
                ply.lines.push_back(" ");
            }
            ply.line_of(kind, layout == 6 ? text + " \r" : text);
        }
    };
    std::vector<std::size_t> unused;
    for (int vertex = 0; vertex < kVertices; ++vertex) {
        const std::string xyz = ply.vertex(state);
        const std::size_t x_end = xyz.find(' ');
        add(ply.vertex_lines, xyz.substr(0, x_end) + " 0.5" + xyz.substr(x_end) + " 200");
    }
    for (int face = 0; face < kFaces; ++face) {
        const std::string corners = corners_of_face(face, ply);
        add(ply.face_lines, corners + (face % 2 == 0 ? " 0 7" : " 2 0.5 0.25 7"));
    }
    for (int edge = 0; edge < 1000; ++edge) {
        add(unused, std::to_string(edge) + " " + std::to_string(edge + 1));
    }
    return ply;
}

// How many corners of `back` differ in their bits from `corners` (three coordinates each, in the
// triangles' order).
std::size_t corners_differing(const meshfiles::Mesh& back, const std::vector<double>& corners) {
    std::size_t differing = 0;
    for (std::size_t corner = 0; corner < back.indices.size(); ++corner) {
        const double* point = &back.coordinates[3 * static_cast<std::size_t>(back.indices[corner])];
        differing += std::memcmp(point, &corners[3 * corner], 3 * sizeof(double)) != 0;
    }
    return differing;
}

class MeshFileThreads : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        directory_ =
            new std::filesystem::path(tavi_test::make_scratch_directory("meshfiles-threads-"));
        fixtures_ =
            new std::vector<TextFixture>{many_chunk_obj(), many_chunk_off(), many_chunk_ply()};
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*directory_);
        delete directory_;
        delete fixtures_;
    }

    static const TextFixture& fixture_of(Format format) {
        for (const TextFixture& fixture : *fixtures_) {
            if (fixture.format == format) {
                return fixture;
            }
        }
        throw std::logic_error("no fixture of the format");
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
    static std::string error_reading(const std::string& file, Format format, int threads) {
        meshfiles::ReadReport report;
        try {
            read(file, format, threads, report);
        } catch (const meshfiles::file_error& error) {
            return error.what();
        }
        return "";
    }

    static std::filesystem::path* directory_;
    static std::vector<TextFixture>* fixtures_;
};

std::filesystem::path* MeshFileThreads::directory_ = nullptr;
std::vector<TextFixture>* MeshFileThreads::fixtures_ = nullptr;

TEST_F(MeshFileThreads, TextReadsToTheSameBitsNotesAndCountsOnAnyNumberOfThreads) {
    for (const TextFixture& fixture : *fixtures_) {
        SCOPED_TRACE(meshfiles::name_of(fixture.format));
        const std::string text = fixture.text();
        ASSERT_GT(text.size(), std::size_t(4) << 20);  // several chunks for each thread
        const std::string file = write_file(fixture.file_name(), text);
        std::vector<std::string> notes_of_one;
        for (int threads : kThreadCounts) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            meshfiles::ReadReport report;
            const meshfiles::Mesh mesh = read(file, fixture.format, threads, report);
            expect_arrays(mesh, report, fixture.coordinates, fixture.indices);
            if (threads == 1) {
                notes_of_one = report.notes;
                EXPECT_EQ(notes_of_one.size(), fixture.notes)
                    << ::testing::PrintToString(notes_of_one);
                EXPECT_NE(std::find(notes_of_one.begin(), notes_of_one.end(), fixture.known_note),
                          notes_of_one.end())
                    << ::testing::PrintToString(notes_of_one);
            }
            EXPECT_EQ(report.notes, notes_of_one);
        }
    }
}

// A fault deep in the file (past the first batch of chunks for two threads) is named at its line,
// in the same words, whatever the number of threads; so is one that only the end shows.
TEST_F(MeshFileThreads, TextErrorsNameTheSameLineOnAnyNumberOfThreads) {
    // Lines are counted from one of the middle vertices or faces (the n-th after it), or back
    // from the end (0 the last line, 1 one more).
    enum class From { vertices, faces, end };
    struct Case {
        Format format;
        const char* what;
        From from;
        // Lines put in place of those so many lines past the chosen one.
        std::vector<std::pair<std::size_t, std::string>> bad_lines;
        std::size_t named;  // the line the message names, past the chosen one
        const char* message;
    };
    const Case cases[] = {
        {Format::obj,
         "a word for a coordinate",
         From::vertices,
         {{0, "v 1 2 zz"}},
         0,
         "'zz' is not a number"},
        {Format::obj,
         "an overflowing coordinate",
         From::vertices,
         {{0, "v 1 1e999 2"}},
         0,
         "'1e999' overflows a double"},
        {Format::obj,
         "a face counting back past the first vertex",
         From::faces,
         {{0, "f 1 2 -99999999"}},
         0,
         "refers to no vertex"},
        {Format::obj,
         "a word for an index",
         From::faces,
         {{0, "f 1 x 2"}},
         0,
         "'x' is not a vertex index"},
        // Faces 7,000 apart (about 1.5 MB) fall in different chunks.
        {Format::obj,
         "indices beyond the last vertex, the largest twice in a chunk and once in a later one",
         From::faces,
         {{0, "f 1 2 900001"}, {1, "f 1 2 900002"}, {2, "f 1 2 900002"}, {7000, "f 900002 1 2"}},
         1,
         "index '900002' refers to no vertex"},
        {Format::off,
         "a word for a coordinate",
         From::vertices,
         {{0, "1 2 zz"}},
         0,
         "'zz' is not a number"},
        {Format::off,
         "a vertex of two coordinates",
         From::vertices,
         {{0, "1 2 # 3"}},
         0,
         "a vertex with fewer than three coordinates"},
        {Format::off,
         "an overflowing coordinate",
         From::vertices,
         {{0, "1 1e999 2"}},
         0,
         "'1e999' overflows a double"},
        {Format::off,
         "a face of two corners",
         From::faces,
         {{0, "2 0 1"}},
         0,
         "a face of 2 corners"},
        {Format::off,
         "a face listing fewer corners than its count",
         From::faces,
         {{0, "5 0 1 2 3"}},
         0,
         "a face of 5 corners lists only 4"},
        {Format::off,
         "an index past the last vertex",
         From::faces,
         {{0, "3 0 72000 1"}},
         0,
         "index '72000' refers to no vertex (the file has 72000 vertices, counted from 0)"},
        {Format::off,
         "a negative count of corners",
         From::faces,
         {{0, "-3 0 1 2"}},
         0,
         "a face's number of corners '-3' is not a count"},
        {Format::off,
         "the file ending before its last face",
         From::end,
         {{0, ""}},
         0,
         "the file ends where a face was due"},
        {Format::off,
         "a face more than the header declares",
         From::end,
         {{1, "3 0 1 2"}},
         1,
         "more data after the 60000 faces that the header declares"},
        {Format::ply,
         "a word for a coordinate",
         From::vertices,
         {{0, "1 0.5 2 zz 200"}},
         0,
         "'zz' is not a number"},
        {Format::ply,
         "an index past the last vertex",
         From::faces,
         {{0, "3 0 1 72000 0 7"}},
         0,
         "names vertex 72000, but the file has 72000 vertices (counted from 0)"},
        {Format::ply,
         "a word for an index",
         From::faces,
         {{0, "3 0 x 2 0 7"}},
         0,
         "'x' is not a vertex index"},
        {Format::ply,
         "a face of two corners",
         From::faces,
         {{0, "2 0 1 0 0 7"}},
         0,
         "has 2 corners"},
        {Format::ply,
         "a list longer than the rest of the file",
         From::faces,
         {{0, "99999999 0 1 2 0 7"}},
         0,
         "the list length '99999999' is not a count the file can hold"},
        {Format::ply,
         "the file ending inside the last element",
         From::end,
         {{0, ""}},
         0,
         "the file ends inside the element 'edge'"},
        {Format::ply,
         "a value after the last element",
         From::end,
         {{1, "7"}},
         1,
         "more data after the elements that the header declares: '7'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(meshfiles::name_of(c.format)) + ": " + c.what);
        TextFixture broken = fixture_of(c.format);
        // The index in the file's lines of the n-th line from the chosen one.
        auto line_index = [&](std::size_t n) {
            const std::vector<std::size_t>& kind =
                c.from == From::vertices ? broken.vertex_lines : broken.face_lines;
            return c.from == From::end ? broken.lines.size() - 1 + n
                                       : kind[kind.size() * 5 / 8 + n];
        };
        const std::size_t named = line_index(c.named);
        for (const auto& [offset, text] : c.bad_lines) {
            const std::size_t at = line_index(offset);
            broken.lines.resize(std::max(broken.lines.size(), at + 1));
            broken.lines[at] = text;
        }
        const std::string file =
            write_file("broken." + std::string(meshfiles::name_of(c.format)), broken.text());
        // Lines are counted from 1.
        const std::string expected_place = ": line " + std::to_string(named + 1) + ": ";
        const std::string of_one = error_reading(file, c.format, 1);
        EXPECT_NE(of_one.find(expected_place), std::string::npos) << of_one;
        EXPECT_NE(of_one.find(c.message), std::string::npos) << of_one;
        for (int threads : kThreadCounts) {
            EXPECT_EQ(error_reading(file, c.format, threads), of_one) << threads << " threads";
        }
    }
}

// Lines placed across a cut of the readers' chunks (every MiB from the first line after the
// header): each read as one thread reads it, the one thread's reader cutting chunks of its own.
TEST_F(MeshFileThreads, LinesAcrossTheCutOfAChunkAreReadAsOneThreadReadsThem) {
    constexpr std::size_t kCut = std::size_t(2) << 20;  // the third chunk's
    struct Case {
        Format format;
        const char* what;
        std::string placed;   // lines with their ends
        std::size_t at_cut;   // its byte that lies at the cut
        int placed_vertices;  // after the vertices before it
        bool ends_file;       // or vertices and faces follow
        const char* error;    // the message's end, or "" when it reads
    };
    const std::string longer_than_a_chunk = "# " + std::string(std::size_t(3) << 19, 'c') + "\n";
    const Case cases[] = {
        {Format::obj, "a line starting at the cut", "v 7 8 9\n", 0, 1, false, ""},
        {Format::obj, "a line's end at the cut", "v 7 8 9\n", 7, 1, false, ""},
        {Format::obj, "a number cut in two", "v 7.125 8 9\n", 4, 1, false, ""},
        {Format::obj, "CR before the cut, LF at it", "v 7 8 9\r\nv 1 2 3\r\n", 8, 2, false, ""},
        {Format::obj, "CR at the cut", "v 7 8 9\r\nv 1 2 3\r\n", 7, 2, false, ""},
        {Format::obj, "a face cut in two", "f 1 2 3\n", 3, 0, false, ""},
        {Format::obj, "a line longer than a chunk across two cuts", longer_than_a_chunk, 5, 0,
         false, ""},
        {Format::obj, "the file ending at the cut", "v 7 8 9\n", 8, 1, true, ""},
        {Format::obj, "a last line without its end past the cut", "v 7 8 9", 2, 1, true, ""},
        {Format::obj, "a fault cut in two", "v 7 8 zz\n", 7, 0, false, "'zz' is not a number"},
        {Format::off, "a line's end at the cut", "7 8 9\n", 5, 1, false, ""},
        {Format::off, "a number cut in two", "7.125 8 9\n", 2, 1, false, ""},
        {Format::off, "a fault cut in two", "7 8 zz\n", 5, 0, false, "'zz' is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(meshfiles::name_of(c.format)) + ": " + c.what);
        const bool obj = c.format == Format::obj;
        const std::string vertex_prefix = obj ? "v " : "";
        std::string body;
        int vertices = 0;
        auto add_vertex = [&] {
            body += vertex_prefix + std::to_string(vertices) + " 0.5 0.25\n";
            ++vertices;
        };
        while (body.size() + 64 < kCut - c.at_cut) {
            add_vertex();
        }
        // A comment fills the bytes up to the placed lines.
        body += "#" + std::string(kCut - c.at_cut - body.size() - 2, 'p') + "\n";
        body += c.placed;
        const long long placed_line = vertices + 2;  // in the body
        vertices += c.placed_vertices;
        int faces = 0;
        if (!c.ends_file) {
            while (body.size() < kCut + (std::size_t(3) << 20)) {
                add_vertex();
            }
            for (; faces < 1000; ++faces) {
                const int first = faces % (vertices - 2);
                body += obj ? "f " + std::to_string(first + 1) + " " + std::to_string(first + 2) +
                                  " " + std::to_string(first + 3) + "\n"
                            : "3 " + std::to_string(first) + " " + std::to_string(first + 1) + " " +
                                  std::to_string(first + 2) + "\n";
            }
        }
        faces += c.placed == "f 1 2 3\n";
        ASSERT_EQ(body.compare(kCut - c.at_cut, c.placed.size(), c.placed), 0);
        const std::string header =
            obj ? "" : "OFF\n" + std::to_string(vertices) + " " + std::to_string(faces) + " 0\n";
        const std::string file =
            write_file("cut." + std::string(meshfiles::name_of(c.format)), header + body);
        if (*c.error != '\0') {
            const std::string expected = ": line " + std::to_string(placed_line + !obj * 2) + ": ";
            const std::string of_one = error_reading(file, c.format, 1);
            EXPECT_NE(of_one.find(expected + c.error), std::string::npos) << of_one;
            for (int threads : kThreadCounts) {
                EXPECT_EQ(error_reading(file, c.format, threads), of_one) << threads << " threads";
            }
            continue;
        }
        meshfiles::ReadReport report_of_one;
        const meshfiles::Mesh of_one = read(file, c.format, 1, report_of_one);
        EXPECT_EQ(report_of_one.vertices, vertices);
        EXPECT_EQ(report_of_one.triangles, faces);
        for (int threads : kThreadCounts) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            meshfiles::ReadReport report;
            const meshfiles::Mesh mesh = read(file, c.format, threads, report);
            expect_arrays(mesh, report, of_one.coordinates, of_one.indices);
            EXPECT_EQ(report.notes, report_of_one.notes);
        }
    }
}

// Files shorter than a chunk, with a byte-order mark and CR LF line ends, or a last line without
// its end, read alike on every number of threads.
TEST_F(MeshFileThreads, FilesShorterThanAChunkReadAlikeOnAnyNumberOfThreads) {
    const std::vector<double> coordinates = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<int> indices = {0, 1, 2};
    const std::string files[] = {
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
        "\xEF\xBB\xBFv 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n",
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3",
        "\xEF\xBB\xBF"
        "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0",
    };
    for (const std::string& text : files) {
        SCOPED_TRACE(::testing::PrintToString(text));
        const std::string file = write_file("short.obj", text);
        for (int threads : kThreadCounts) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            meshfiles::ReadReport report;
            const meshfiles::Mesh mesh = read(file, Format::obj, threads, report);
            expect_arrays(mesh, report, coordinates, indices);
        }
    }
}

// A file of more chunks than two threads keep in flight (about 13 MiB of vertices and faces that
// count back to them), so that chunks reuse the slots of earlier ones and tasks may wait for
// theirs: it reads to the same arrays on every number of threads, and a fault anywhere, or a
// progress callback that throws, ends the read, with the same error on every number of threads.
TEST_F(MeshFileThreads, FilesOfMoreChunksThanAreInFlightReadAndFailAlike) {
    // Each group: three vertex lines of 8 bytes, then a face of 11.
    constexpr int kGroups = 400000;
    constexpr std::size_t kGroupBytes = 35;
    std::string text;
    std::vector<double> coordinates;
    std::vector<int> indices;
    for (int group = 0; group < kGroups; ++group) {
        text += "v 1 2 3\nv 4 5 6\nv 7 8 9\nf -3 -2 -1\n";
        coordinates.insert(coordinates.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
        indices.insert(indices.end(), {3 * group, 3 * group + 1, 3 * group + 2});
    }
    ASSERT_EQ(text.size(), kGroups * kGroupBytes);
    const std::string file = write_file("in-flight.obj", text);
    for (int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        meshfiles::ReadReport report;
        expect_arrays(read(file, Format::obj, threads, report), report, coordinates, indices);
    }
    struct Case {
        const char* what;
        int group;  // its first vertex spoilt
    };
    const Case cases[] = {
        {"in the first chunk", 1},
        {"in a chunk whose slot was used before", 380000},
        {"in the last group", kGroups - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string broken = text;
        broken[std::size_t(c.group) * kGroupBytes + 2] = 'x';
        const std::string broken_file = write_file("in-flight-broken.obj", broken);
        const std::string of_one = error_reading(broken_file, Format::obj, 1);
        EXPECT_NE(
            of_one.find(": line " + std::to_string(4 * c.group + 1) + ": 'x' is not a number"),
            std::string::npos)
            << of_one;
        for (int threads : kThreadCounts) {
            EXPECT_EQ(error_reading(broken_file, Format::obj, threads), of_one)
                << threads << " threads";
        }
    }
    for (int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        meshfiles::ReadOptions options;
        options.threads = threads;
        int calls = 0;
        options.progress = [&](std::uint64_t done, std::uint64_t) {
            if (done > 0 && ++calls == 1) {
                throw std::runtime_error("cancelled");
            }
        };
        meshfiles::ReadReport report;
        EXPECT_THROW(meshfiles::read_mesh(file, Format::obj, options, report), std::runtime_error);
        EXPECT_EQ(calls, 1);
    }
}

// A line is refused when it fills the largest line buffer, wherever the chunks fall. (A suite of
// its own: its 64 MiB lines would take long under the thread checker, and they test no race.)
class ChunkedLines : public MeshFileThreads {};

TEST_F(ChunkedLines, LinesUpToTheLongestAreReadAndLongerOnesRefusedAtTheirLine) {
    constexpr std::size_t kLongest = std::size_t(64) << 20;
    struct Case {
        Format format;
        const char* start;  // before the long comment line
        const char* end;
        const char* place;
    };
    // OFF's lines after its header are counted on from the header's.
    const Case cases[] = {
        {Format::obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\n", "\nf 1 2 3\n", ": line 4: "},
        {Format::off, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n", "\n3 0 1 2\n", ": line 6: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(meshfiles::name_of(c.format));
        const std::string name = meshfiles::name_of(c.format);
        const std::string fits =
            write_file("fits." + name, c.start + ("#" + std::string(kLongest - 2, 'a')) + c.end);
        const std::string too_long =
            write_file("long." + name, c.start + ("#" + std::string(kLongest - 1, 'a')) + c.end);
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            EXPECT_EQ(error_reading(fits, c.format, threads), "");
            EXPECT_NE(error_reading(too_long, c.format, threads)
                          .find(std::string(c.place) + "a line longer than 64 MiB"),
                      std::string::npos);
        }
    }
}

TEST_F(MeshFileThreads, TextFilesAreWrittenToTheSameBytesOnAnyNumberOfThreads) {
    // Two sets, so that runs of lines cross from one set to the next with its indices shifted.
    const std::vector<double>& coordinates = fixture_of(Format::obj).coordinates;
    const std::vector<int>& indices = fixture_of(Format::obj).indices;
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
                EXPECT_EQ(corners_differing(back, corners), 0u);
            }
            EXPECT_TRUE(bytes.str() == bytes_of_one) << threads << " threads";
        }
    }
}

// Binary STL's records are computed in runs on the threads: the same bytes and the same count of
// rounded coordinates for every number of them, each record the corners of its own triangle.
TEST_F(MeshFileThreads, BinaryStlIsWrittenToTheSameBytesOnAnyNumberOfThreads) {
    // Coordinates a float holds (halves) beside ones it rounds (tenths), corners taken out of
    // order, and a second set after a first of more triangles than one run of records.
    const long long vertices = 50000;
    std::vector<double> coordinates;
    for (long long vertex = 0; vertex < vertices; ++vertex) {
        coordinates.insert(coordinates.end(), {0.5 * static_cast<double>(vertex),
                                               0.1 * static_cast<double>(vertex % 977),
                                               vertex % 3 == 0 ? 1e-3 : -2.0});
    }
    std::vector<int> indices;
    for (long long triangle = 0; triangle < 40000; ++triangle) {
        for (long long corner = 0; corner < 3; ++corner) {
            indices.push_back(static_cast<int>((7919 * (3 * triangle + corner)) % vertices));
        }
    }
    const std::vector<int> second_indices = {2, 0, 1, 1, 2, 0};
    const std::vector<meshfiles::MeshView> sets = {
        {vertices, coordinates.data(), static_cast<long long>(indices.size() / 3), indices.data()},
        {3, coordinates.data() + 3 * 49000, 2, second_indices.data()}};
    std::vector<double> corners;  // as floats hold them
    long long rounded = 0;
    for (const meshfiles::MeshView& set : sets) {
        for (long long corner = 0; corner < 3 * set.triangle_count; ++corner) {
            const double* xyz = set.coordinates + 3 * static_cast<std::size_t>(set.indices[corner]);
            for (int axis = 0; axis < 3; ++axis) {
                corners.push_back(static_cast<float>(xyz[axis]));
                rounded += corners.back() != xyz[axis];
            }
        }
    }
    ASSERT_GT(rounded, 0);
    const std::string file = (*directory_ / "written-binary.stl").string();
    std::string bytes_of_one;
    for (int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        meshfiles::WriteOptions options;
        options.threads = threads;
        meshfiles::WriteReport report;
        meshfiles::write_meshes(file, sets, Format::stl, options, report);
        EXPECT_EQ(report.coordinates_rounded_to_float, rounded);
        std::stringstream bytes;
        bytes << std::ifstream(file, std::ios::binary).rdbuf();
        if (threads == 1) {
            bytes_of_one = bytes.str();
            meshfiles::ReadReport read_report;
            const meshfiles::Mesh back = read(file, Format::stl, 1, read_report);
            ASSERT_EQ(back.indices.size(), corners.size() / 3);
            EXPECT_EQ(corners_differing(back, corners), 0u);
        }
        EXPECT_TRUE(bytes.str() == bytes_of_one);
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
            expect_arrays(mesh, report, expected.coordinates, expected.indices);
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
