// A small application of the mesh files alone, built against the installed package with the core
// library only: no model, no kernel, not even their headers on the include path.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZEMOMeshFilesCore.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.ply\n", argv[0]);
        return 2;
    }
    const std::vector<double> coordinates = {0.1, 0.2, 0.3, 1.0 / 3, 0, 0, 0, 2.0 / 3, 1e-300};
    const std::vector<int> indices = {0, 1, 2};
    try {
        meshfiles::WriteReport written;
        meshfiles::write_meshes(argv[1], {{3, coordinates.data(), 1, indices.data()}},
                                meshfiles::Format::ply, {}, written);
        meshfiles::ReadReport report;
        const meshfiles::Mesh mesh =
            meshfiles::read_mesh(argv[1], meshfiles::Format::ply, {}, report);
        if (mesh.indices != indices || mesh.coordinates.size() != coordinates.size() ||
            std::memcmp(mesh.coordinates.data(), coordinates.data(),
                        coordinates.size() * sizeof(double)) != 0) {
            std::fprintf(stderr, "the PLY file does not hold the written mesh\n");
            return 1;
        }
    } catch (const meshfiles::file_error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("mesh files without the model: ok\n");
    return 0;
}
