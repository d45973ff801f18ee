#include "formats.h"

#include <algorithm>
#include <cctype>

namespace meshfiles::detail {

std::string counted(long long count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

bool equals_word_ignoring_case(std::string_view token, std::string_view lower_case_word) {
    return token.size() == lower_case_word.size() &&
           std::equal(token.begin(), token.end(), lower_case_word.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

void MeshBuilder::reserve(long long vertices, long long triangles) {
    mesh_.coordinates.reserve(3 * static_cast<std::size_t>(std::min(vertices, kMaxSetCount)));
    mesh_.indices.reserve(3 * static_cast<std::size_t>(std::min(triangles, kMaxSetCount)));
}

void MeshBuilder::face(const std::vector<int>& corners) {
    if (corners.size() > 3) {
        ++fanned_faces_;
        fan_triangles_ += static_cast<long long>(corners.size()) - 2;
    }
    for (std::size_t corner = 1; corner + 1 < corners.size(); ++corner) {
        triangle(corners[0], corners[corner], corners[corner + 1]);
    }
}

Mesh MeshBuilder::finish(ReadReport& report) {
    if (triangle_count_ == 0) {
        if (vertex_count_ == 0) {
            input_.fail("neither vertices nor triangles in the file");
        }
        // Points or lines only: the model keeps no arrays for a set without triangles.
        report.notes.push_back("no triangles in the file: its " +
                               counted(vertex_count_, "vertex is", "vertices are") +
                               " not kept by a mesh body");
    }
    if (fanned_faces_ > 0) {
        report.notes.push_back("fanned " + counted(fanned_faces_, "polygon", "polygons") +
                               " of more than three corners into " +
                               counted(fan_triangles_, "triangle", "triangles"));
    }
    report.vertices = vertex_count_;
    report.triangles = triangle_count_;
    input_.report_done();
    return std::move(mesh_);
}

void MeshBuilder::refuse_too_many(const char* what) const {
    input_.fail(std::string("more ") + what + " than a triangle set holds (" +
                std::to_string(kMaxSetCount) + ")");
}

}  // namespace meshfiles::detail
