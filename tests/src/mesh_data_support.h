// Small builders and readers shared by the tests of triangle sets and mesh bodies.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VORTaviDs.h"
#include "ZEMOTaviMesh.h"
#include "ZEMOTaviMeshBody.h"
#include "save_file_helpers.h"

namespace mesh_test {

inline int file_slot = 0;

// Coordinates and indices that differ from set to set (by `seed`) and from value to value, with
// indices that are negative or not below V, which must survive unchanged.
struct triangle_data {
    triangle_data(int vertex_count, int triangle_count, double seed)
        : vertex_count(vertex_count), triangle_count(triangle_count) {
        for (int i = 0; i < 3 * vertex_count; ++i) {
            coordinates.push_back(seed + i * 0.1 - 1.0 / (i + 3));
        }
        for (int i = 0; i < 3 * triangle_count; ++i) {
            indices.push_back(i % 4 == 3 ? -i : i + static_cast<int>(seed) * 7);
        }
    }
    int vertex_count;
    int triangle_count;
    std::vector<double> coordinates;
    std::vector<int> indices;
};

// A new set with reference count 1, filled from `data`. The caller holds its reference.
inline VOR_MESH* make_set(const triangle_data& data) {
    VOR_MESH* set = new (TAVI_MEM_PERMANENT, "mesh_tests", __LINE__, &file_slot) VOR_MESH();
    set->setTriangles(data.vertex_count, const_cast<double*>(data.coordinates.data()),
                      data.triangle_count, const_cast<int*>(data.indices.data()));
    return set;
}

inline VOR_MESH* make_set(int vertex_count, int triangle_count, double seed = 1.0) {
    return make_set(triangle_data(vertex_count, triangle_count, seed));
}

// One reference on a set, given back at the end of the scope.
struct release_reference {
    void operator()(VOR_MESH* set) const { set->remove(); }
};
using held_set = std::unique_ptr<VOR_MESH, release_reference>;

// A new, empty mesh body; the model owns it.
inline MESHBODY* make_body() {
    return new (TAVI_MEM_PERMANENT, "mesh_tests", __LINE__, &file_slot) MESHBODY();
}

inline MESHBODY* make_body(std::initializer_list<VOR_MESH*> sets) {
    MESHBODY* body = make_body();
    for (VOR_MESH* set : sets) {
        body->add_mesh(set);
    }
    return body;
}

// The sets a body lists, by position.
inline std::vector<VOR_MESH*> sets_of(MESHBODY* body) {
    std::vector<VOR_MESH*> sets;
    for (int position = 0; position < body->mesh_count(); ++position) {
        sets.push_back(body->get_mesh(position));
    }
    return sets;
}

inline std::vector<int> ref_counts(std::initializer_list<VOR_MESH*> sets) {
    std::vector<int> counts;
    for (VOR_MESH* set : sets) {
        counts.push_back(set->ref_count());
    }
    return counts;
}

// True when the set holds exactly `data`, bit for bit.
inline bool holds(VOR_MESH* set, const triangle_data& data) {
    if (set->getVertexCount() != data.vertex_count ||
        set->getTriangleCount() != data.triangle_count) {
        return false;
    }
    if (data.vertex_count == 0 || data.triangle_count == 0) {
        return set->getVertices() == nullptr && set->getTriangles() == nullptr;
    }
    return std::memcmp(set->getVertices(), data.coordinates.data(),
                       data.coordinates.size() * sizeof(double)) == 0 &&
           std::memcmp(set->getTriangles(), data.indices.data(),
                       data.indices.size() * sizeof(int)) == 0;
}

// What `print` writes to a stream.
template <typename Print>
std::string printed(Print print) {
    temporary_file file;
    print(file.get());
    return file.contents();
}

}  // namespace mesh_test
