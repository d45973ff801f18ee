// How the triangles of a set hang together: edges, pieces, holes, and where the surface stops
// being a manifold or a consistently oriented one.
#pragma once

#include <functional>
#include <vector>

#include "mesh_checks.h"
#include "mesh_types.h"
#include "zeroed_array.h"

class VertexStars;

struct SetTopology {
    long long vertices = 0;                   // vertices the counted triangles use
    long long edges = 0;                      // distinct edges of the counted triangles
    long long triangles = 0;                  // the counted triangles
    long long boundary_edges = 0;             // edges of one triangle
    long long boundary_loops = 0;             // the holes: closed walks of those edges
    long long open_chains = 0;                // walks of those edges that end at non-manifold edges
    long long non_manifold_edges = 0;         // edges of more than two triangles
    long long non_manifold_vertices = 0;      // vertices where separate fans of triangles meet
    long long orientation_disagreements = 0;  // edges that both of their triangles run the same way
    // One entry for each loop, open chain, non-manifold edge or vertex and disagreeing edge,
    // vertices as the set stores them. Loops and chains are named by their first edge.
    std::vector<SetProblem> findings;
    // The piece each triangle belongs to (pieces are joined by shared edges), numbered from 0 in
    // the order of their first triangles; -1 for a triangle that is not counted.
    ZeroedArray<int> component_of;
    // Per piece: whether it has no boundary edge.
    std::vector<char> component_closed;
    // Per piece: whether each of its edges is run as often one way as the other by its
    // triangles. Only then does the piece enclose a volume, the same from any reference point:
    // a piece whose orientations disagree, or with a fin on an edge, has none.
    std::vector<char> component_bounds_volume;

    long long components() const { return static_cast<long long>(component_closed.size()); }
    bool closed() const { return boundary_edges == 0; }
    bool manifold() const { return non_manifold_edges == 0 && non_manifold_vertices == 0; }
    bool oriented() const { return orientation_disagreements == 0; }
    long long euler_characteristic() const { return vertices - edges + triangles; }
};

// The topology of the triangles `kept` marks (three different indices in range), for indices
// counting from `base`. `stars` lists them, and may list others too.
// `vertices_done`, when given, hears now and then how many vertices have been visited.
SetTopology analyse_topology(const TriangleSetView& set, int base, const VertexStars& stars,
                             const std::vector<char>& kept,
                             const std::function<void(long long)>& vertices_done = {});
