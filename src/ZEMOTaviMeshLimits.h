// The counts a triangle set can hold.
#pragma once

#include <climits>

// The largest number of vertices or triangles in one triangle set: three values each, and the
// number of values in an array and in a save record is an int.
constexpr long long zemo_max_set_count = INT_MAX / 3;

inline bool zemo_set_count_fits(long long count) {
    return count >= 0 && count <= zemo_max_set_count;
}
