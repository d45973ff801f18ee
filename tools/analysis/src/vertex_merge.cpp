// Vertices that are the same point bit for bit, found by sorting them by their coordinates' bits.
#include "vertex_merge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace {

// Coordinates held as unsigned integers, because comparing doubles would equate the two zeros and
// a NaN would break the strict order std::sort relies on.
struct VertexBits {
    std::uint64_t bits[3];
};

VertexBits bits_of(const TriangleSetView& set, int vertex) {
    VertexBits value;
    // Copying the bytes reads the doubles as integers without an aliasing violation; the index is
    // widened first, since three times a large vertex number can overflow an int.
    std::memcpy(value.bits, set.coordinates + 3 * static_cast<long long>(vertex),
                sizeof value.bits);
    return value;
}

// The order is not numeric (-1.0 sorts after 2.0, its sign bit being the highest), which is enough
// to bring equal patterns together.
bool bits_less(const VertexBits& a, const VertexBits& b) {
    return std::lexicographical_compare(a.bits, a.bits + 3, b.bits, b.bits + 3);
}

bool bits_equal(const VertexBits& a, const VertexBits& b) {
    return std::equal(a.bits, a.bits + 3, b.bits);
}

}  // namespace

std::vector<int> first_vertex_with_same_bits(const TriangleSetView& set) {
    std::vector<int> order(static_cast<std::size_t>(set.vertex_count));
    std::iota(order.begin(), order.end(), 0);
    // Equal patterns end up side by side, lowest vertex first.
    std::sort(order.begin(), order.end(), [&set](int a, int b) {
        const VertexBits bits_a = bits_of(set, a), bits_b = bits_of(set, b);
        if (bits_less(bits_a, bits_b)) {
            return true;
        }
        return !bits_less(bits_b, bits_a) && a < b;
    });
    std::vector<int> first(order.size());
    for (std::size_t position = 0; position < order.size(); ++position) {
        const bool same_as_previous = position > 0 && bits_equal(bits_of(set, order[position]),
                                                                 bits_of(set, order[position - 1]));
        // The previous entry is already resolved, so a run passes its lowest vertex along: if only
        // 0 and 2 match, the result is 0, 1, 0.
        first[order[position]] = same_as_previous ? first[order[position - 1]] : order[position];
    }
    return first;
}
