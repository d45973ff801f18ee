// Import -> model -> export -> import keeps every coordinate's bits, in every format and encoding.
#include <cfloat>
#include <cmath>
#include <limits>

#include "ZEMITaviMeshApi.h"
#include "mesh_files_support.h"

namespace {

using meshfiles::Encoding;
using meshfiles::Format;

// One format paired with an encoding it is written in. The extension names the files and, together
// with the encoding, the test itself, so two entries must not share both.
struct Case {
    Format format;
    Encoding encoding;
    const char* extension;
};

// Besides feeding RoundTrip, the table drives the test that refuses to write files of nothing, so
// a new entry is subject to both. STL in big-endian form is absent because write_mesh_file must
// refuse it, as a test below checks.
const Case kCases[] = {
    {Format::stl, Encoding::binary, "stl"}, {Format::stl, Encoding::ascii, "stl"},
    {Format::obj, Encoding::ascii, "obj"},  {Format::ply, Encoding::ascii, "ply"},
    {Format::ply, Encoding::binary, "ply"}, {Format::ply, Encoding::binary_big_endian, "ply"},
    {Format::off, Encoding::ascii, "off"},
};

// Four vertices per triangle's worth of awkward values. Binary STL holds floats, so its mesh holds
// only values a float has (a signalling NaN among them); the others hold doubles a float cannot.
meshfiles::Mesh awkward_mesh(const Case& c) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> values;
    if (c.format == Format::stl && c.encoding == Encoding::binary) {
        // The f suffixes matter: 0.1f widens to a double that narrows back to the same float,
        // while a plain 0.1 would be rounded and would break the zero count expected of
        // written.coordinates_rounded_to_float.
        values = {0.1f,         -0.0f,   FLT_MAX,  -FLT_MAX,
                  FLT_TRUE_MIN, FLT_MIN, 1.0f / 3, static_cast<double>(float_of_bits(0x7f800001u)),
                  -INFINITY,    7.0f,    0.0f,     2.5f};
    } else {
        // Two of these pairs, 0.0 with -0.0 and nan with -nan, differ just in the sign bit. An
        // ordinary == cannot tell the zeros apart and fails on any NaN, which is why the checks
        // below go through bits_of.
        values = {0.1,     -0.0, DBL_MAX, -DBL_MAX, DBL_TRUE_MIN, DBL_MIN,
                  1.0 / 3, -nan, nan,     1e-300,   0.0,          123456789.123456789};
    }
    // Entry 8 is the third axis of vertex 2, since 3 * 2 + 2 = 8, and held the quiet NaN until
    // now. The text cases keep that plain NaN, so a payload is demanded only of the binary PLY
    // files.
    if (c.format == Format::ply && c.encoding != Encoding::ascii) {
        values[8] = double_of_bits(0x7ff0000000000123ull);  // a signalling NaN with a payload
    }
    meshfiles::Mesh mesh;
    mesh.coordinates = values;
    // Two ordinary vertices follow the four awkward ones, which makes 18 numbers and the vertex
    // indices 0 to 5.
    mesh.coordinates.insert(mesh.coordinates.end(), {1, 2, 3, 4, 5, 6});
    // Every one of the six vertices is a corner of some triangle, so comparing corners alone still
    // covers each coordinate. Vertices 0, 1 and 2 are used twice, so a file that stores corners
    // separately needs nine where the mesh has six.
    mesh.indices = {0, 1, 2, 2, 1, 3, 4, 5, 0};
    return mesh;
}

// The corners of every triangle, as bits: what any faithful file keeps, whatever its vertex order.
std::vector<std::uint64_t> corner_bits(const double* coordinates, const int* indices,
                                       int triangles) {
    std::vector<std::uint64_t> bits;
    for (int corner = 0; corner < 3 * triangles; ++corner) {
        for (int axis = 0; axis < 3; ++axis) {
            // With the indices above, corner 4 names vertex 1, so its axis 2 is coordinates[3 * 1
            // + 2], entry 5. The index is used unchecked, so callers must pass arrays in which it
            // is in range.
            bits.push_back(bits_of(coordinates[3 * indices[corner] + axis]));
        }
    }
    return bits;
}

class RoundTrip : public MeshFilesTest, public ::testing::WithParamInterface<Case> {};

// The first file is written straight from a Mesh and read into a body, and the second is written
// from that body and read into a Mesh. One run thus passes through both the stream and the path
// forms of writing, with the model in between.
TEST_P(RoundTrip, KeepsEveryBitThroughTheModel) {
    const Case c = GetParam();
    const meshfiles::Mesh original = awkward_mesh(c);
    meshfiles::WriteOptions options;
    options.encoding = c.encoding;
    meshfiles::WriteReport written;
    const std::string first = path(std::string("first.") + c.extension);
    {
        // Binary mode is needed for the text formats too, as it keeps the C library from
        // translating line ends on platforms that do so.
        std::FILE* out = std::fopen(first.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        meshfiles::write_mesh(out, first, original, c.format, options, written);
        // write_mesh leaves the stream open for its caller. Closing it here flushes the buffered
        // bytes before the file is opened again for reading.
        std::fclose(out);
    }
    EXPECT_EQ(written.coordinates_rounded_to_float, 0);

    meshfiles::ReadReport report;
    // Neither format nor encoding is passed in, so the report has to name what the reader found in
    // the file, and the next two checks compare that with what was written.
    ENTITY* body = meshfiles::read_mesh_file(first, {}, report);
    EXPECT_EQ(report.format, c.format);
    EXPECT_EQ(report.encoding, c.encoding);
    EXPECT_EQ(report.triangles, 3);

    const std::string second = path(std::string("second.") + c.extension);
    meshfiles::write_mesh_file(second, {body}, c.format, options, written);
    const meshfiles::Mesh again = meshfiles::read_mesh(second, c.format, {}, report);

    // The expected bits come from the mesh in memory and not from the first file, so a loss in
    // either of the two writes or reads shows up.
    const auto expected = corner_bits(original.coordinates.data(), original.indices.data(), 3);
    EXPECT_EQ(corner_bits(again.coordinates.data(), again.indices.data(), 3), expected);
    // An STL file lists the corners of its triangles and has no shared vertices or indices, so its
    // vertex numbering may differ after reading. The other formats store a vertex list, so here
    // order and count must survive as well.
    if (c.format != Format::stl) {
        EXPECT_EQ(again.indices, original.indices);
        // A fatal check, because the loop below indexes both arrays by the size of the original.
        ASSERT_EQ(again.coordinates.size(), original.coordinates.size());
        for (std::size_t i = 0; i < original.coordinates.size(); ++i) {
            EXPECT_EQ(bits_of(again.coordinates[i]), bits_of(original.coordinates[i])) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, RoundTrip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest requires unique names of letters, digits and underscores
                             // here. The big-endian PLY entry, for example, becomes
                             // ply_big_endian.
                             return std::string(info.param.extension) + "_" +
                                    (info.param.encoding == Encoding::ascii    ? "ascii"
                                     : info.param.encoding == Encoding::binary ? "binary"
                                                                               : "big_endian");
                         });

using Writing = MeshFilesTest;

// Body order comes first, then the order of sets within a body. The second body has two sets, so
// the shift must count earlier sets of the same body as well as earlier bodies.
TEST_F(Writing, AllSetsOfAllBodiesInOrderWithShiftedIndices) {
    ENTITY* bodies[2] = {nullptr, nullptr};
    double first[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    double second[] = {5, 5, 5, 6, 5, 5, 5, 6, 5, 5, 5, 6};
    int triangle[] = {0, 1, 2};
    int two[] = {0, 1, 2, 1, 2, 3};
    for (ENTITY*& body : bodies) {
        ASSERT_TRUE(api_xtavi_mesh_create_entity(body).ok());
    }
    ASSERT_TRUE(api_xtavi_mesh_add_triangle_set(bodies[0], 3, first, 1, triangle).ok());
    ASSERT_TRUE(api_xtavi_mesh_add_triangle_set(bodies[1], 4, second, 2, two).ok());
    ASSERT_TRUE(api_xtavi_mesh_add_triangle_set(bodies[1], 3, first, 1, triangle).ok());
    meshfiles::WriteReport written;
    const std::string file = path("all.obj");
    meshfiles::write_mesh_file(file, {bodies[0], bodies[1]}, Format::obj, {}, written);
    meshfiles::ReadReport report;
    const meshfiles::Mesh mesh = meshfiles::read_mesh(file, Format::obj, {}, report);
    // The sets have 3, 4 and 3 vertices and so start at 0, 3 and 7. The second set's 0, 1, 2, 1,
    // 2, 3 becomes 3, 4, 5, 4, 5, 6, and the last set's 0, 1, 2 becomes 7, 8, 9.
    EXPECT_EQ(mesh.indices, (std::vector<int>{0, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(mesh.coordinates.size(), 30u);
    // Entry 9 is the x of vertex 3, the first vertex of the second set.
    EXPECT_EQ(mesh.coordinates[9], 5);
}

TEST_F(Writing, BinaryStlCountsWhatAFloatCannotHold) {
    meshfiles::Mesh mesh;
    // 1e300 lies beyond FLT_MAX, while 0.1 and 1/3 have no exact float. The other six values are
    // small integers or sums of powers of two, which a float holds exactly.
    mesh.coordinates = {0.1, 0.5, 1e300, 1, 2, 3, 0.25, 1.0 / 3, 4};
    mesh.indices = {0, 1, 2};
    meshfiles::WriteReport written;
    const std::string file = path("rounded.stl");
    std::FILE* out = std::fopen(file.c_str(), "wb");
    meshfiles::write_mesh(out, file, mesh, Format::stl, {}, written);
    std::fclose(out);
    EXPECT_EQ(written.coordinates_rounded_to_float, 3);  // 0.1, 1e300 and 1/3
    // A binary STL has an 80-byte header and a 4-byte count, then 50 bytes per triangle: twelve
    // floats and a 2-byte attribute. The size also shows that default options give the binary form
    // for STL.
    EXPECT_EQ(std::filesystem::file_size(file), 84u + 50u);
}

TEST_F(Writing, RefusesAnIndexOutsideItsSetAndWritesNothing) {
    meshfiles::Mesh mesh;
    mesh.coordinates = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh.indices = {0, 1, 3};
    meshfiles::WriteReport written;
    const std::string file = path("bad.ply");
    std::FILE* out = std::fopen(file.c_str(), "wb");
    try {
        meshfiles::write_mesh(out, file, mesh, Format::ply, {}, written);
        // ADD_FAILURE neither throws nor returns, so the stream is closed below on this path too.
        ADD_FAILURE() << "written";
    } catch (const meshfiles::file_error& error) {
        EXPECT_NE(std::string(error.what()).find("names vertex 3 of 3"), std::string::npos)
            << error.what();
    }
    std::fclose(out);
    // Measured after the close, which would have flushed any buffered bytes, so a size of 0 means
    // the index was checked before output began.
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST_F(Writing, RefusesWhatIsNotAMeshBodyAndAStlBigEndian) {
    meshfiles::WriteReport written;
    meshfiles::WriteOptions big;
    big.encoding = Encoding::binary_big_endian;
    ENTITY* body = nullptr;
    ASSERT_TRUE(api_xtavi_mesh_create_entity(body).ok());
    double corners[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    int triangle[] = {0, 1, 2};
    // With a valid triangle in the body, the encoding is the one thing left to refuse in the
    // second call below.
    ASSERT_TRUE(api_xtavi_mesh_add_triangle_set(body, 3, corners, 1, triangle).ok());
    EXPECT_THROW(meshfiles::write_mesh_file(path("x.stl"), {nullptr}, Format::stl, {}, written),
                 meshfiles::file_error);
    EXPECT_THROW(meshfiles::write_mesh_file(path("x.stl"), {body}, Format::stl, big, written),
                 meshfiles::file_error);
    EXPECT_TRUE(entries().empty());
}

// A set with either count 0 holds no arrays: bodies of such sets hold nothing to write, and a file
// of nothing would not read back.
TEST_F(Writing, RefusesToWriteAFileThatNoReaderWouldTake) {
    ENTITY* points = nullptr;
    ENTITY* empty = nullptr;
    ASSERT_TRUE(api_xtavi_mesh_create_entity(points).ok());
    ASSERT_TRUE(api_xtavi_mesh_create_entity(empty).ok());
    double coordinates[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    ASSERT_TRUE(api_xtavi_mesh_add_triangle_set(points, 3, coordinates, 0, nullptr).ok());
    meshfiles::WriteReport written;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.extension);
        meshfiles::WriteOptions options;
        options.encoding = c.encoding;
        // The second list adds a body without sets, so the refusal must rest on what the bodies
        // hold together and not on how many there are.
        for (const std::vector<ENTITY*>& bodies :
             {std::vector<ENTITY*>{points}, std::vector<ENTITY*>{points, empty}}) {
            try {
                meshfiles::write_mesh_file(path(std::string("nothing.") + c.extension), bodies,
                                           c.format, options, written);
                ADD_FAILURE() << "wrote a file of nothing";
            } catch (const meshfiles::file_error& error) {
                EXPECT_NE(std::string(error.what()).find(": no vertices or triangles to write"),
                          std::string::npos)
                    << error.what();
            }
        }
    }
    EXPECT_TRUE(entries().empty());

    // Arrays of points alone are written where the format holds vertices, and read back.
    meshfiles::Mesh cloud;
    // This mesh is filled directly and does not pass through a body, so its three vertices are
    // kept although it has no triangles.
    cloud.coordinates.assign(coordinates, coordinates + 9);
    for (Format format : {Format::ply, Format::obj, Format::off, Format::stl}) {
        const std::string file = path(std::string("cloud.") + meshfiles::name_of(format));
        std::FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        if (format == Format::stl) {
            EXPECT_THROW(meshfiles::write_mesh(out, file, cloud, format, {}, written),
                         meshfiles::file_error);
            // The shared close further down is skipped by continue, so this branch closes its own
            // stream, and does so before measuring the file.
            std::fclose(out);
            EXPECT_EQ(std::filesystem::file_size(file), 0u);
            continue;
        }
        meshfiles::write_mesh(out, file, cloud, format, {}, written);
        std::fclose(out);
        meshfiles::ReadReport report;
        EXPECT_EQ(meshfiles::read_mesh(file, format, {}, report).coordinates, cloud.coordinates)
            << file;
        ASSERT_EQ(report.notes.size(), 1u) << file;
        EXPECT_EQ(report.notes[0], "no triangles in the file, only 3 vertices (points or lines)");
    }
}

TEST_F(Writing, ReportsProgressByBytesUpToTheWholeFile) {
    meshfiles::Mesh mesh;
    for (int i = 0; i < 200000; ++i) {
        mesh.coordinates.insert(mesh.coordinates.end(), {i / 7.0, i / 3.0, i / 11.0});
    }
    // The bound stops at i = 199997, whose last index, 199999, is the last vertex.
    for (int i = 0; i + 2 < 200000; ++i) {
        mesh.indices.insert(mesh.indices.end(), {i, i + 1, i + 2});
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    meshfiles::WriteOptions options;
    options.encoding = Encoding::ascii;
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
        calls.emplace_back(done, total);
    };
    const std::string file = path("progress.ply");
    std::FILE* out = std::fopen(file.c_str(), "wb");
    meshfiles::WriteReport written;
    meshfiles::write_mesh(out, file, mesh, Format::ply, options, written);
    std::fclose(out);
    // A fatal check, as the lines below use the first and last calls. A large mesh is needed for
    // progress to be reported more than twice.
    ASSERT_GT(calls.size(), 2u);
    for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GE(calls[i].first, calls[i - 1].first);
        // Progress is held against the total given in the same call, so the total may change along
        // the way. Only the last call must match the real file size.
        EXPECT_LE(calls[i].first, calls[i].second);
    }
    EXPECT_EQ(calls.back().first, std::filesystem::file_size(file));
    EXPECT_EQ(calls.back().second, calls.back().first);

    std::vector<std::uint64_t> read_calls;
    meshfiles::ReadOptions read_options;
    read_options.progress = [&](std::uint64_t done, std::uint64_t total) {
        // A reader has the finished file before it, so here the total must be exact in every call.
        EXPECT_EQ(total, std::filesystem::file_size(file));
        read_calls.push_back(done);
    };
    meshfiles::ReadReport report;
    meshfiles::read_mesh(file, Format::ply, read_options, report);
    ASSERT_GT(read_calls.size(), 2u);
    EXPECT_EQ(read_calls.back(), std::filesystem::file_size(file));
}

}  // namespace
