// Mesh files: STL (ASCII and binary), OBJ, PLY (ASCII and binary) and OFF, read and written by a
// well-kept geometry library. Coordinates arrive as the doubles the file holds: text digits are
// read exactly (never through float), binary STL holds floats by its nature. Polygon soups need not
// be manifold.
#pragma once

#include <string>
#include <vector>

#include "mesh_types.h"
#include "progress.h"

enum class MeshFormat { stl, obj, ply, off };

// The format named by the file's extension (any letter case); fail_usage for any other extension.
MeshFormat mesh_format_of(const std::string& path);

// What reading had to change to make triangles of the file's faces.
struct ReadReport {
    long long split_polygons = 0;         // faces of more than three corners, fanned
    long long triangles_from_splits = 0;  // triangles those faces became
    long long skipped_faces = 0;          // faces of fewer than three corners, left out
};

// Reads the whole file as one mesh. Raises fail_work naming the file when it cannot be opened, is
// malformed, holds no face, refers to a vertex it does not have, or is too large for a triangle
// set.
TriangleMesh read_mesh_file(const std::string& path, ReadReport& report, Progress& progress);

struct WriteOptions {
    bool ascii = false;  // STL and PLY only; OBJ and OFF are always text
};

// Writes all sets into one file, in order, each set's indices shifted past the vertices of the
// sets before it; the file appears whole or not at all. Every index must be in range for its set
// (0 to V - 1). Returns how many coordinates a binary STL had to round to float.
long long write_mesh_file(const std::string& path, const std::vector<TriangleSetView>& sets,
                          const WriteOptions& options, Progress& progress);
