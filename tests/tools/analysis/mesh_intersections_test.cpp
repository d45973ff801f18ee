// The self-intersection search over many triangles: the pairs it finds are those that testing
// every pair finds, for every number of threads and with a limit, and flat neighbours are decided
// as the same neighbours in a slanted plane are.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mesh_intersections.h"
#include "mesh_types.h"

namespace {

TriangleSetView view_of(const TriangleMesh& mesh) {
    return {mesh.vertex_count(), mesh.coordinates.data(), mesh.triangle_count(),
            mesh.indices.data()};
}

std::vector<char> all_kept(const TriangleMesh& mesh) {
    return std::vector<char>(static_cast<std::size_t>(mesh.triangle_count()), 1);
}

SelfIntersections search(const TriangleMesh& mesh, long long limit, int threads) {
    return find_self_intersections(view_of(mesh), 0, all_kept(mesh), limit, threads);
}

// Triangles of sizes from a hundredth to ten times the typical, at random places in a small box,
// some sharing a corner with the one before: many overlap, some only touch.
TriangleMesh random_soup(int triangles, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> place(0, 10), offset(-1, 1);
    const double sizes[] = {0.01, 0.3, 1, 1, 1, 10};
    TriangleMesh mesh;
    for (int triangle = 0; triangle < triangles; ++triangle) {
        const double size = sizes[random() % 6];
        const bool shares = triangle > 0 && random() % 4 == 0;
        double corner[3] = {place(random), place(random), place(random)};
        int first = mesh.vertex_count();
        if (shares) {
            first = mesh.indices[mesh.indices.size() - 1];
        } else {
            mesh.coordinates.insert(mesh.coordinates.end(), corner, corner + 3);
        }
        const double* at = &mesh.coordinates[3 * static_cast<std::size_t>(first)];
        const double start[3] = {at[0], at[1], at[2]};
        for (int other = 0; other < 2; ++other) {
            for (int axis = 0; axis < 3; ++axis) {
                mesh.coordinates.push_back(start[axis] + size * offset(random));
            }
        }
        const int next = mesh.vertex_count();
        mesh.indices.insert(mesh.indices.end(), {first, next - 2, next - 1});
    }
    return mesh;
}

// Every pair tested on its own: a set of just the two triangles.
std::vector<std::pair<int, int>> every_pair_tested(const TriangleMesh& mesh) {
    std::vector<std::pair<int, int>> pairs;
    for (int first = 0; first < mesh.triangle_count(); ++first) {
        for (int second = first + 1; second < mesh.triangle_count(); ++second) {
            TriangleMesh two{mesh.coordinates, {}};
            for (int triangle : {first, second}) {
                two.indices.insert(two.indices.end(), mesh.indices.begin() + 3 * triangle,
                                   mesh.indices.begin() + 3 * triangle + 3);
            }
            if (!search(two, 10, 1).pairs.empty()) {
                pairs.emplace_back(first, second);
            }
        }
    }
    return pairs;
}

TEST(SelfIntersectionSearch, FindsWhatTestingEveryPairFindsOnEveryThreadCount) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const TriangleMesh soup = random_soup(400, seed);
        const std::vector<std::pair<int, int>> expected = every_pair_tested(soup);
        ASSERT_GT(expected.size(), 20u);
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(threads) +
                         " threads");
            const SelfIntersections found = search(soup, 1000000, threads);
            EXPECT_EQ(found.pairs, expected);
            EXPECT_FALSE(found.limit_reached);
        }
    }
}

TEST(SelfIntersectionSearch, KeepsTheSamePairsAtTheLimitOnEveryThreadCount) {
    // Two copies of one surface, the second shifted a little: thousands of crossing pairs.
    TriangleMesh mesh = random_soup(3000, 7);
    const TriangleMesh copy = random_soup(3000, 7);
    const int shift = mesh.vertex_count();
    for (std::size_t value = 0; value < copy.coordinates.size(); ++value) {
        mesh.coordinates.push_back(copy.coordinates[value] + (value % 3 == 2 ? 1e-3 : 0));
    }
    for (int index : copy.indices) {
        mesh.indices.push_back(index + shift);
    }
    const SelfIntersections all = search(mesh, 100000000, 1);
    ASSERT_GT(all.pairs.size(), 5000u);
    for (long long limit : {1LL, 1000LL}) {
        const SelfIntersections one_thread = search(mesh, limit, 1);
        EXPECT_TRUE(one_thread.limit_reached);
        ASSERT_EQ(static_cast<long long>(one_thread.pairs.size()), limit);
        for (const auto& pair : one_thread.pairs) {
            EXPECT_TRUE(std::binary_search(all.pairs.begin(), all.pairs.end(), pair));
        }
        for (int threads : {2, 8}) {
            SCOPED_TRACE(std::to_string(limit) + " pairs, " + std::to_string(threads) + " threads");
            const SelfIntersections found = search(mesh, limit, threads);
            EXPECT_EQ(found.pairs, one_thread.pairs);
            EXPECT_TRUE(found.limit_reached);
        }
    }
}

// Two triangles whose boxes meet at their very bounds, where a box kept in coarse steps must be
// rounded outward: coordinates in units where the grid's finest cells are two wide and start at
// whole even numbers (fixed by a field of unit triangles far off in y).
struct BoundsCase {
    const char* name;
    std::vector<double> corners;  // six corners, x, y and z
    bool intersect;
};

// The field: unit triangles three apart along x, none touching another, from the origin.
TriangleMesh bounds_case_mesh(const BoundsCase& bounds) {
    TriangleMesh mesh{bounds.corners, {0, 1, 2, 3, 4, 5}};
    for (int triangle = 0; triangle < 9; ++triangle) {
        const double x = 3.0 * triangle;
        const int first = mesh.vertex_count();
        mesh.coordinates.insert(mesh.coordinates.end(),
                                {x, -40, 0, x + 1, -40, 0, x, -39, triangle == 0 ? 1.0 : 0.5});
        mesh.indices.insert(mesh.indices.end(), {first, first + 1, first + 2});
    }
    return mesh;
}

// The mesh with every coordinate scaled by 2^exponent (exact, so every intersection stays as it
// is) and the axes turned `turn` times, so that each case is met along every axis.
TriangleMesh scaled_and_turned(TriangleMesh mesh, int exponent, int turn) {
    for (std::size_t vertex = 0; vertex < mesh.coordinates.size(); vertex += 3) {
        double xyz[3];
        for (int axis = 0; axis < 3; ++axis) {
            xyz[axis] = std::ldexp(mesh.coordinates[vertex + axis], exponent);
        }
        for (int axis = 0; axis < 3; ++axis) {
            mesh.coordinates[vertex + static_cast<std::size_t>(axis)] = xyz[(axis + turn) % 3];
        }
    }
    return mesh;
}

TEST(SelfIntersectionSearch, BoxesMeetingAtTheirBoundsAreFoundAtEveryScale) {
    const double below_2 = std::nextafter(2.0, 0.0);
    const double below_1_3 = std::nextafter(1.3, 0.0);
    const std::vector<BoundsCase> cases = {
        // A corner on the face of a triangle whose box has no width along x.
        {"corner_on_a_flat_box",
         {0.3, 0.2, 0.2, 0.3, 0.9, 0.3, 1.3, 0.5, 0.5,  //
          1.3, 0, 0, 1.3, 1, 0, 1.3, 0.5, 1},
         true},
        {"corner_a_hair_short",
         {0.3, 0.2, 0.2, 0.3, 0.9, 0.3, below_1_3, 0.5, 0.5,  //
          1.3, 0, 0, 1.3, 1, 0, 1.3, 0.5, 1},
         false},
        // The first box starts just before the cell at 2 and so ends a cell and a half into its
        // own; the second, in the next cell, starts where it ends.
        {"far_edge_of_a_cell",
         {below_2, 0.2, 0.2, below_2, 0.9, 0.3, below_2 + 1, 0.5, 0.5,  //
          below_2 + 1, 0, 0, below_2 + 1, 1, 0, below_2 + 1, 0.5, 1},
         true},
        // A triangle of cells four wide, flat along x, touched by a corner of a finer one.
        {"corner_on_a_coarser_flat_box",
         {2.9, 0.2, 0.2, 2.9, 0.9, 0.3, 3.7, 0.5, 0.5,  //
          3.7, 0, 0, 3.7, 1.5, 0, 3.7, 0.5, 1.5},
         true},
        // A coarser box starting at the far end of its cell, reaching into the next one, where a
        // finer box starts on its face.
        {"coarser_box_from_its_far_edge",
         {3.99, 0, 0, 5.49, 0, 1.5, 5.49, 1.5, 0,  //
          5.49, 0.75, 0.75, 6.2, 0.4, 0.1, 6.2, 0.1, 0.4},
         true},
        // Slivers far thinner than a step of the cells: edges crossing, then a hair apart.
        {"slivers_crossing",
         {0.2, 0.5, 0.5, 1.1, 0.5, 0.5, 1.1, 0.5, 0.5 + 1e-9,  //
          0.7, 0.1, 0.5, 0.7, 0.9, 0.5, 0.7, 0.9, 0.5 + 1e-9},
         true},
        {"slivers_apart",
         {0.2, 0.5, 0.5, 1.1, 0.5, 0.5, 1.1, 0.5, 0.5 + 1e-9,  //
          0.7, 0.1, 0.5 - 2e-9, 0.7, 0.9, 0.5 - 2e-9, 0.7, 0.9, 0.5 - 1e-9},
         false},
    };
    // Tiny, plain, huge, and beyond the grid's range of ±1e300.
    for (int exponent : {-1000, 0, 990, 1020}) {
        for (int turn : {0, 1, 2}) {
            for (const BoundsCase& bounds : cases) {
                SCOPED_TRACE(std::string(bounds.name) + " scaled by 2^" + std::to_string(exponent) +
                             ", axes turned " + std::to_string(turn));
                const SelfIntersections found =
                    search(scaled_and_turned(bounds_case_mesh(bounds), exponent, turn), 10, 2);
                const std::vector<std::pair<int, int>> expected =
                    bounds.intersect ? std::vector<std::pair<int, int>>{{0, 1}}
                                     : std::vector<std::pair<int, int>>{};
                EXPECT_EQ(found.pairs, expected);
            }
        }
    }
}

// Two triangles in the plane z = 0, and the same two in the slanted plane z = x, where every
// coordinate is still exact: the flat ones are decided in their plane, the slanted ones in space.
struct FlatPair {
    const char* name;
    std::vector<double> xy;  // six corners, x and y
    std::vector<int> indices;
    bool intersect;
};

TriangleMesh lifted(const FlatPair& pair, bool slanted) {
    TriangleMesh mesh;
    for (std::size_t corner = 0; corner < pair.xy.size() / 2; ++corner) {
        const double x = pair.xy[2 * corner], y = pair.xy[2 * corner + 1];
        mesh.coordinates.insert(mesh.coordinates.end(), {x, y, slanted ? x : 0.0});
    }
    mesh.indices = pair.indices;
    return mesh;
}

TEST(SelfIntersectionSearch, FlatNeighboursAreDecidedAsInAnySlantedPlane) {
    const std::vector<FlatPair> pairs = {
        {"edge_neighbours", {0, 0, 2, 0, 0, 2, 2, 2}, {0, 1, 2, 1, 3, 2}, false},
        {"edge_folded_over", {0, 0, 2, 0, 0, 2, 1, 1}, {0, 1, 2, 1, 0, 3}, true},
        {"corner_neighbours", {0, 0, 2, 0, 0, 2, -2, 0, 0, -2}, {0, 1, 2, 0, 3, 4}, false},
        {"corner_reaching_in", {0, 0, 2, 0, 0, 2, 1, 0.5, 0.5, 1}, {0, 1, 2, 0, 3, 4}, true},
        {"corner_along_an_edge", {0, 0, 2, 0, 0, 2, 1, 0, 1, -1}, {0, 1, 2, 0, 3, 4}, true},
        {"apart_touching_boxes", {0, 0, 1, 0, 0, 1, 1, 1, 2, 1, 1, 2}, {0, 1, 2, 3, 4, 5}, false},
        {"overlapping", {0, 0, 4, 0, 0, 4, 1, 1, 5, 1, 1, 5}, {0, 1, 2, 3, 4, 5}, true},
        {"touching_at_a_point", {0, 0, 2, 0, 0, 2, 1, 1, 3, 1, 1, 3}, {0, 1, 2, 3, 4, 5}, true},
    };
    for (const FlatPair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        for (bool slanted : {false, true}) {
            const SelfIntersections found = search(lifted(pair, slanted), 10, 1);
            EXPECT_EQ(!found.pairs.empty(), pair.intersect) << (slanted ? "slanted" : "flat");
        }
    }
}

// Two flat grids of squares cut along their diagonals, with coordinates of full mantissas, the
// second turned a little and shifted so that it crosses the first everywhere: many corners lie
// nearly in a line, where doubles alone cannot decide.
TriangleMesh crossing_flat_grids(bool slanted) {
    TriangleMesh mesh;
    const double step = 0.1 + 1e-17 * 3;
    for (int grid = 0; grid < 2; ++grid) {
        const double turn = grid == 0 ? 0 : 0.01, shift = grid == 0 ? 0 : step / 3;
        const int first = mesh.vertex_count();
        for (int i = 0; i <= 12; ++i) {
            for (int j = 0; j <= 12; ++j) {
                const double x = i * step + shift - turn * j * step;
                const double y = j * step + turn * i * step;
                mesh.coordinates.insert(mesh.coordinates.end(), {x, y, slanted ? x : 0.0});
            }
        }
        auto at = [first](int i, int j) { return first + 13 * i + j; };
        for (int i = 0; i < 12; ++i) {
            for (int j = 0; j < 12; ++j) {
                mesh.indices.insert(mesh.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1),
                                                         at(i, j), at(i + 1, j + 1), at(i, j + 1)});
            }
        }
    }
    return mesh;
}

TEST(SelfIntersectionSearch, FlatGridsCrossingGiveThePairsOfTheirSlantedCopies) {
    const SelfIntersections flat = search(crossing_flat_grids(false), 1000000, 2);
    const SelfIntersections slanted = search(crossing_flat_grids(true), 1000000, 2);
    ASSERT_GT(flat.pairs.size(), 500u);
    EXPECT_EQ(flat.pairs, slanted.pairs);
}

}  // namespace
