// Feeds arbitrary bytes to the mesh-file reader of one format (FUZZ_FORMAT: 0 STL, 1 OBJ, 2 PLY,
// 3 OFF). Every input must end in a mesh or in a file_error; anything else aborts, so that the
// fuzzer keeps the input:
//   - an exception of another type (an allocation sized from a count in the file shows as
//     std::bad_alloc, or as the fuzzer's own malloc limit);
//   - a mesh with an index outside its vertices;
//   - a mesh that, written as binary PLY and read back, does not give the same bits.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZEMOMeshFiles.h"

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
    return "/tmp/mesh-file-fuzz-" + std::to_string(getpid()) + "-" + role;
}

void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        fail("cannot write the scratch file");
    }
}

void check_round_trip(const meshfiles::Mesh& mesh) {
    const long long vertices = static_cast<long long>(mesh.coordinates.size() / 3);
    for (int index : mesh.indices) {
        if (index < 0 || index >= vertices) {
            fail("an index outside the vertices");
        }
    }
    if (mesh.indices.empty()) {
        return;
    }
    const std::string path = scratch_path("again.ply");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        fail("cannot write the scratch file");
    }
    meshfiles::WriteReport written;
    meshfiles::write_mesh(out, path, mesh, meshfiles::Format::ply, {}, written);
    std::fclose(out);
    meshfiles::ReadReport report;
    const meshfiles::Mesh again = meshfiles::read_mesh(path, meshfiles::Format::ply, {}, report);
    std::remove(path.c_str());
    if (again.indices != mesh.indices || again.coordinates.size() != mesh.coordinates.size() ||
        std::memcmp(again.coordinates.data(), mesh.coordinates.data(),
                    mesh.coordinates.size() * sizeof(double)) != 0) {
        fail("a binary PLY of the mesh does not read back to the same bits");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch_path("input");
    write_bytes(path, data, size);
    try {
        meshfiles::ReadReport report;
        const meshfiles::Mesh mesh = meshfiles::read_mesh(path, kFormat, {}, report);
        check_round_trip(mesh);
    } catch (const meshfiles::file_error&) {
        // A refusal that says what and where: what hostile input deserves.
    } catch (...) {
        fail("an exception that is not a file_error");
    }
    std::remove(path.c_str());
    return 0;
}
