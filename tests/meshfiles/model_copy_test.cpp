// A mesh file read into the model: the new set's arrays are copied from the reader's in pieces on
// several threads, and must hold the very bits the reader gave, whatever the thread count.
#include <cstdint>
#include <cstring>

#include "ZEMITaviMeshApi.h"
#include "mesh_files_support.h"

namespace {

template <typename Value>
void append_bytes(std::string& bytes, Value value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A binary PLY grid whose arrays are large enough to be copied in several pieces (about 17 MB
// each, not a whole number of pages), with no two coordinates alike, so that a piece put in the
// wrong place, or left out, shows.
std::string large_ply(int columns, int rows) {
    const int row_length = columns + 1;
    const int vertices = row_length * (rows + 1);
    const int triangles = 2 * columns * rows;
    std::string bytes =
        "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(vertices) +
        "\nproperty double x\nproperty double y\nproperty double z\nelement face " +
        std::to_string(triangles) + "\nproperty list uchar int vertex_indices\nend_header\n";
    for (int row = 0; row <= rows; ++row) {
        for (int column = 0; column <= columns; ++column) {
            append_bytes(bytes, column * 0.25 + 1.0 / 3.0);
            append_bytes(bytes, row * 0.125 - 2.0 / 7.0);
            append_bytes(bytes, (row * row_length + column) * 1e-6);
        }
    }
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int corner = row * row_length + column;
            const int above = corner + row_length;
            for (const int index : {corner, corner + 1, above + 1, corner, above + 1, above}) {
                if (index == corner) {
                    append_bytes(bytes, static_cast<std::uint8_t>(3));
                }
                append_bytes(bytes, index);
            }
        }
    }
    return bytes;
}

using MeshFileThreadsIntoTheModel = MeshFilesTest;

TEST_F(MeshFileThreadsIntoTheModel, SetHoldsTheReadersBitsOnAnyNumberOfThreads) {
    const std::string file = write_file("large.ply", large_ply(999, 700));
    meshfiles::ReadOptions one_thread;
    one_thread.threads = 1;
    meshfiles::ReadReport read_report;
    const meshfiles::Mesh read =
        meshfiles::read_mesh(file, meshfiles::Format::ply, one_thread, read_report);
    ASSERT_EQ(read_report.vertices, 1000 * 701);
    ASSERT_EQ(read_report.triangles, 2 * 999 * 700);
    for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        meshfiles::ReadOptions options;
        options.threads = threads;
        meshfiles::ReadReport report;
        ENTITY* body = meshfiles::read_mesh_file(file, options, report);
        int vertex_count = 0;
        int triangle_count = 0;
        double* coordinates = nullptr;
        int* indices = nullptr;
        ASSERT_TRUE(api_xtavi_mesh_get_triangle_set(body, 0, vertex_count, coordinates,
                                                    triangle_count, indices)
                        .ok());
        ASSERT_EQ(vertex_count, read_report.vertices);
        ASSERT_EQ(triangle_count, read_report.triangles);
        EXPECT_EQ(std::memcmp(coordinates, read.coordinates.data(),
                              read.coordinates.size() * sizeof(double)),
                  0);
        EXPECT_EQ(std::memcmp(indices, read.indices.data(), read.indices.size() * sizeof(int)), 0);
        api_delete_entity(body);
    }
}

}  // namespace
