// Everything `check` measures of a triangle set, and the same figures summed over bodies and the
// whole model.
#pragma once

#include <functional>
#include <vector>

#include "mesh_checks.h"
#include "mesh_geometry.h"
#include "mesh_types.h"

// Told where the analysis is: a stage ("topology"), the units of it done and their total (0 when
// the stage cannot count its work). Called at each stage's start and now and then within it.
using AnalysisProgress = std::function<void(const char* stage, long long done, long long total)>;

struct AnalysisOptions {
    int base = 0;  // the index of a set's first vertex
    bool self_intersections = true;
    long long intersection_limit = 1000;  // pairs per set before the search stops
    int threads = 0;  // of the search (0: the processor count, at most 8); the same results for any
    AnalysisProgress progress;  // may be empty
};

// Figures that add up from sets to bodies to the model.
struct MeshMeasures {
    long long sets = 0, vertices = 0, triangles = 0;
    // Soundness.
    long long out_of_range = 0, non_finite = 0, degenerate = 0, duplicates = 0, unreferenced = 0;
    long long problem_lines = 0;  // the soundness problems listed, some triangles having several
    // Topology of the counted triangles.
    long long used_vertices = 0, edges = 0, counted_triangles = 0;
    long long components = 0, closed_components = 0;
    long long boundary_edges = 0, boundary_loops = 0, open_chains = 0;
    long long non_manifold_edges = 0, non_manifold_vertices = 0, orientation_disagreements = 0;
    // Self-intersections: whether every set was searched, and whether a search stopped early.
    bool intersections_checked = true;
    bool intersection_limit_reached = false;
    long long self_intersections = 0;
    // Geometry.
    double area = 0, volume = 0;
    // Closed pieces that enclose no volume (orientations disagree, or an edge has a fin): where
    // there is any, the model has no volume to tell.
    long long closed_without_volume = 0;
    BoundingBox bounds;

    void add(const MeshMeasures& other);
    bool sound() const { return problem_lines == 0; }
    bool closed() const { return boundary_edges == 0; }
    bool manifold() const { return non_manifold_edges == 0 && non_manifold_vertices == 0; }
    bool oriented() const { return orientation_disagreements == 0; }
    bool volume_known() const { return closed_without_volume == 0; }
    long long euler_characteristic() const { return used_vertices - edges + counted_triangles; }
};

struct SetAnalysis {
    MeshMeasures measures;
    // The soundness problems (triangles, then vertices), then the border loops, non-manifold
    // edges and vertices and disagreeing edges, then the intersecting pairs.
    std::vector<SetProblem> problems;
    // The signed volume of each piece that bounds one and has finite corners, in the order of the
    // pieces.
    std::vector<double> closed_volumes;
};

SetAnalysis analyse_set(const TriangleSetView& set, const AnalysisOptions& options);
