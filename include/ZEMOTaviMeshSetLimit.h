// The most a triangle set holds, on its own so that code which knows no model (the mesh-file
// readers) can size what it reads by the same figure. ZEMOTaviMeshSets.h brings it.
#pragma once

#include <climits>

// The largest number of vertices or triangles in one triangle set: three values each, and the
// number of values in an array and in a save record is an int.
constexpr long long zemo_max_set_count = INT_MAX / 3;
