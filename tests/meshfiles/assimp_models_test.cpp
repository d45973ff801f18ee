// The real models of Debian's assimp-testmodels package, where it is installed: every STL, OBJ, PLY
// and OFF among them imports, except the few that are broken by accident, refused for what is
// wrong with them, and those under invalid/, broken on purpose (all refused but malformed2.obj,
// whose only fault is a material that does not exist).
#include <algorithm>
#include <cctype>

#include "mesh_files_support.h"

namespace {

const std::filesystem::path kModels = "/usr/share/assimp/models";

std::vector<std::filesystem::path> mesh_files_under(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        try {
            meshfiles::format_from_extension(entry.path().string());
            files.push_back(entry.path());
        } catch (const meshfiles::file_error&) {
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Refusal {
    const char* file;  // under the models' directory
    const char* fragment;
};
const Refusal kRefusals[] = {
    {"OBJ/box_UTF16BE.obj", "UTF-16 text is not read"},
    {"OBJ/number_formats.obj", "line 11: '3.1+e2' is not a number"},
    {"OFF/invalid.off", "3 vertices and 4 faces cannot fit"},
    // Its vertex element ends with an index list that its lines do not hold.
    {"PLY/issue623.ply", "line 14: the list length '7.941797' is not a count"},
    // 69 bytes short of its 70051 vertices.
    {"PLY/pond.0.ply", "declares 70051 items, more than the 2171512 bytes left"},
    {"invalid/OutOfMemory.off", "353535235358 vertices and 6 faces cannot fit in the 288 bytes"},
    {"invalid/malformed.obj", "refers to no vertex"},
    // Points or lines only: a mesh body keeps vertices only with triangles.
    {"OBJ/point_cloud.obj", "no triangles in the file, only 3 vertices (points or lines)"},
    {"OBJ/testline.obj", "no triangles in the file, only 8 vertices (points or lines)"},
    {"OBJ/testpoints.obj", "no triangles in the file, only 8 vertices (points or lines)"},
    {"PLY/points.ply", "no triangles in the file, only 4 vertices (points or lines)"},
};

const Refusal* refusal_of(const std::filesystem::path& file) {
    static const Refusal kOnPurpose = {"invalid/", ""};
    for (const Refusal& refusal : kRefusals) {
        if (file == kModels / refusal.file) {
            return &refusal;
        }
    }
    const bool invalid = file.parent_path() == kModels / "invalid";
    return invalid && file.filename() != "malformed2.obj" ? &kOnPurpose : nullptr;
}

using AssimpModels = MeshFilesTest;

TEST_F(AssimpModels, EveryRealModelImports) {
    if (!std::filesystem::is_directory(kModels)) {
        GTEST_SKIP() << "assimp-testmodels is not installed";
    }
    int imported = 0;
    for (const auto& file : mesh_files_under(kModels)) {
        SCOPED_TRACE(file.string());
        const Refusal* refusal = refusal_of(file);
        meshfiles::ReadReport report;
        try {
            meshfiles::read_mesh_file(file.string(), {}, report);
            EXPECT_EQ(refusal, nullptr) << "imported";
            ++imported;
        } catch (const meshfiles::file_error& error) {
            ASSERT_NE(refusal, nullptr) << error.what();
            EXPECT_NE(std::string(error.what()).find(refusal->fragment), std::string::npos)
                << error.what();
        }
        tavi_test::clear_model();
    }
    EXPECT_GT(imported, 30);
}

}  // namespace
