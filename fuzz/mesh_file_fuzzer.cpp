// Feeds arbitrary bytes to the mesh-file reader of one format (FUZZ_FORMAT: 0 STL, 1 OBJ, 2 PLY,
// 3 OFF). Every input must end in a mesh or in a file_error; anything else aborts, so that the
// fuzzer keeps the input:
//   - an exception of another type (an allocation sized from a count in the file shows as
//     std::bad_alloc, or as the fuzzer's own malloc limit);
//   - a mesh with an index outside its vertices;
//   - a mesh that, written as binary PLY, or in its own format and encoding, and read back, does
//     not give the same bits;
//   - an STL whose corners, kept unmerged, are not the merged mesh's corners bit for bit.
#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "ZEMOMeshFilesCore.h"

#ifndef FUZZ_FORMAT
#error "FUZZ_FORMAT must be 0 (STL), 1 (OBJ), 2 (PLY) or 3 (OFF)"
#endif

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "mesh file fuzzer: %s\n", what);
    std::abort();
}

const meshfiles::Format kFormat = static_cast<meshfiles::Format>(FUZZ_FORMAT);

std::string scratch_path(const char* role) {
#if defined(_WIN32)
    const int process = _getpid();
#else
    const int process = static_cast<int>(getpid());
#endif
    const std::string name = "mesh-file-fuzz-" + std::to_string(process) + "-" + role;
    static const std::filesystem::path directory = std::filesystem::temp_directory_path();
    return (directory / name).string();
}

void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        fail("cannot write the scratch file");
    }
}

bool same_bits(const meshfiles::Mesh& a, const meshfiles::Mesh& b) {
    return a.indices == b.indices && a.coordinates.size() == b.coordinates.size() &&
           std::memcmp(a.coordinates.data(), b.coordinates.data(),
                       a.coordinates.size() * sizeof(double)) == 0;
}

void check_indices(const meshfiles::Mesh& mesh) {
    const long long vertices = static_cast<long long>(mesh.coordinates.size() / 3);
    for (int index : mesh.indices) {
        if (index < 0 || index >= vertices) {
            fail("an index outside the vertices");
        }
    }
}

// Writes `mesh` in `format` and `encoding` and reads it back.
meshfiles::Mesh written_and_read(const meshfiles::Mesh& mesh, meshfiles::Format format,
                                 meshfiles::Encoding encoding) {
    const std::string path = scratch_path("again");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        fail("cannot write the scratch file");
    }
    meshfiles::WriteOptions options;
    options.encoding = encoding;
    meshfiles::WriteReport written;
    meshfiles::write_mesh(out, path, mesh, format, options, written);
    std::fclose(out);
    if (written.coordinates_rounded_to_float != 0) {
        fail("coordinates read from the file do not fit its own format again");
    }
    meshfiles::ReadReport report;
    meshfiles::Mesh again = meshfiles::read_mesh(path, format, {}, report);
    std::remove(path.c_str());
    return again;
}

void check_round_trips(const meshfiles::Mesh& mesh, const meshfiles::ReadReport& report) {
    if (mesh.indices.empty()) {
        return;
    }
    if (!same_bits(written_and_read(mesh, meshfiles::Format::ply, meshfiles::Encoding::binary),
                   mesh)) {
        fail("a binary PLY of the mesh does not read back to the same bits");
    }
    if (!same_bits(written_and_read(mesh, kFormat, report.encoding), mesh)) {
        fail("the mesh written in its own format does not read back to the same bits");
    }
}

// The same STL with every corner kept: the same triangles, corner by corner.
void check_unmerged(const std::string& path, const meshfiles::Mesh& merged) {
    meshfiles::ReadOptions options;
    options.merge_stl_vertices = false;
    meshfiles::ReadReport report;
    const meshfiles::Mesh kept = meshfiles::read_mesh(path, kFormat, options, report);
    if (kept.indices.size() != merged.indices.size() ||
        kept.coordinates.size() != 3 * merged.indices.size()) {
        fail("unmerged corners are not three per triangle");
    }
    for (std::size_t corner = 0; corner < kept.indices.size(); ++corner) {
        const double* mine = &kept.coordinates[3 * static_cast<std::size_t>(kept.indices[corner])];
        const double* theirs =
            &merged.coordinates[3 * static_cast<std::size_t>(merged.indices[corner])];
        if (kept.indices[corner] != static_cast<int>(corner) ||
            std::memcmp(mine, theirs, 3 * sizeof(double)) != 0) {
            fail("an unmerged corner differs from the merged one");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch_path("input");
    write_bytes(path, data, size);
    try {
        meshfiles::ReadReport report;
        const meshfiles::Mesh mesh = meshfiles::read_mesh(path, kFormat, {}, report);
        check_indices(mesh);
        if (kFormat == meshfiles::Format::stl) {
            check_unmerged(path, mesh);
        }
        check_round_trips(mesh, report);
    } catch (const meshfiles::file_error&) {
        // A refusal that says what and where: what hostile input deserves.
    } catch (...) {
        fail("an exception that is not a file_error");
    }
    std::remove(path.c_str());
    return 0;
}
