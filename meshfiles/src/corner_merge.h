// The corners of a binary STL merged into vertices by their bit patterns, on several threads, at a
// cost that does not depend on the order of the triangles.
#pragma once

#include <cstdint>

#include "formats.h"

namespace meshfiles::detail {

// Reads the `triangles` records of the binary STL `input` (whose size has been checked against
// them) into `mesh`: corners whose three floats have the same bits become one vertex, the vertices
// numbered in the order their first corners come in the file (so the arrays are those that merging
// the corners one at a time, in file order, gives). Runs on `threads` threads. Returns the number
// of triangles whose attribute bytes are not zero.
long long read_merged_binary_stl(ByteInput& input, std::uint32_t triangles, int threads,
                                 MeshBuilder& mesh);

}  // namespace meshfiles::detail
