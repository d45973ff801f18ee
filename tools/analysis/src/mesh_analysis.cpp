// The analysis `check` runs on each triangle set (soundness, topology, geometry,
// self-intersections, in that order) and the figures summed over bodies and the model.
#include "mesh_analysis.h"

#include <cmath>
#include <iterator>

#include "mesh_intersections.h"
#include "mesh_topology.h"
#include "vertex_stars.h"

namespace {

// Runs the stages on one set and gathers their results in a SetAnalysis. The soundness stage
// yields the kept flags, one per triangle, which the duplicate search then narrows and which
// topology and the intersection search read; geometry works from the topology's components
// instead. The take_ helpers copy each stage's figures into MeshMeasures, and the problems are
// appended in stage order. MeshMeasures::add then combines the figures of several sets.
bool has_arrays(const TriangleSetView& set) {
    return set.coordinates != nullptr && set.indices != nullptr;
}

// Appends without copying the description strings, then clears the source, whose elements are left
// with unspecified text after the move.
void move_problems(std::vector<SetProblem>& from, std::vector<SetProblem>& to) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    from.clear();
}

// Has to run before move_problems empties the list, or problem_lines would be 0. That figure
// counts lines, not triangles: a triangle with two bad indices adds two lines but only one to
// out_of_range.
void take_soundness(const SetSoundness& soundness, MeshMeasures& measures) {
    measures.out_of_range = soundness.out_of_range;
    measures.non_finite = soundness.non_finite;
    measures.degenerate = soundness.degenerate;
    measures.duplicates = soundness.duplicates;
    measures.unreferenced = soundness.unreferenced;
    measures.problem_lines = static_cast<long long>(soundness.problems.size());
}

void take_topology(const SetTopology& topology, MeshMeasures& measures) {
    measures.used_vertices = topology.vertices;
    measures.edges = topology.edges;
    measures.counted_triangles = topology.triangles;
    measures.components = topology.components();
    // The flags are chars used as booleans, so each is turned into 0 or 1 before it is added.
    for (char closed : topology.component_closed) {
        measures.closed_components += closed ? 1 : 0;
    }
    measures.boundary_edges = topology.boundary_edges;
    measures.boundary_loops = topology.boundary_loops;
    measures.open_chains = topology.open_chains;
    measures.non_manifold_edges = topology.non_manifold_edges;
    measures.non_manifold_vertices = topology.non_manifold_vertices;
    measures.orientation_disagreements = topology.orientation_disagreements;
}

// The count is that of the pairs listed. With a limit of 0 nothing is searched, so it is 0 while
// intersection_limit_reached is true; read the two together.
void take_intersections(const SelfIntersections& found, SetAnalysis& analysis) {
    analysis.measures.self_intersections = static_cast<long long>(found.pairs.size());
    analysis.measures.intersection_limit_reached = found.limit_reached;
    for (const auto& pair : found.pairs) {
        analysis.problems.push_back(
            {"self_intersection", Place::triangle_pair, pair.first, pair.second, "intersect"});
    }
}

// The callback is optional, so every stage reports through here and none has to test for it.
void report(const AnalysisOptions& options, const char* stage, long long done, long long total) {
    if (options.progress) {
        options.progress(stage, done, total);
    }
}

}  // namespace

// Counts, area and volume add up, while the flags and the box have rules of their own. A new field
// needs a line here, or sums over several sets will leave it out.
void MeshMeasures::add(const MeshMeasures& other) {
    sets += other.sets;
    vertices += other.vertices;
    triangles += other.triangles;
    out_of_range += other.out_of_range;
    non_finite += other.non_finite;
    degenerate += other.degenerate;
    duplicates += other.duplicates;
    unreferenced += other.unreferenced;
    problem_lines += other.problem_lines;
    used_vertices += other.used_vertices;
    edges += other.edges;
    counted_triangles += other.counted_triangles;
    components += other.components;
    closed_components += other.closed_components;
    boundary_edges += other.boundary_edges;
    boundary_loops += other.boundary_loops;
    open_chains += other.open_chains;
    non_manifold_edges += other.non_manifold_edges;
    non_manifold_vertices += other.non_manifold_vertices;
    orientation_disagreements += other.orientation_disagreements;
    // A sum counts as checked only if both sides were, so one unsearched set makes the total
    // unknown. The limit works the other way round: once reached in one set, it stays reached in
    // the sum.
    intersections_checked = intersections_checked && other.intersections_checked;
    intersection_limit_reached = intersection_limit_reached || other.intersection_limit_reached;
    self_intersections += other.self_intersections;
    area += other.area;
    volume += other.volume;
    closed_without_volume += other.closed_without_volume;
    bounds.add_box(other.bounds);
}

// Returns the figures of one set, with sets at 1 so that add counts sets too. The vertex and
// triangle counts are those the set declares, even when its arrays are missing.
SetAnalysis analyse_set(const TriangleSetView& set, const AnalysisOptions& options) {
    SetAnalysis analysis;
    analysis.measures.sets = 1;
    analysis.measures.vertices = set.vertex_count;
    analysis.measures.triangles = set.triangle_count;
    analysis.measures.intersections_checked = options.self_intersections;
    // A set lacking either array is replaced by an empty view, so the later stages need no special
    // case for it.
    const TriangleSetView usable = has_arrays(set) ? set : TriangleSetView{};

    report(options, "soundness", 0, usable.triangle_count);
    SetSoundness soundness = check_soundness(usable, options.base);
    SetTopology topology;
    {
        // The stars are built from the kept flags before duplicates are known, since the duplicate
        // search needs to see both copies. It then clears the flag of each repeat, and topology
        // gets the narrowed flags next to the same stars. The block frees the stars before the
        // geometry stage.
        const VertexStars stars(usable, options.base, soundness.kept);
        find_duplicate_triangles(usable, options.base, stars, soundness);
        report(options, "topology", 0, usable.vertex_count);
        topology = analyse_topology(usable, options.base, stars, soundness.kept,
                                    [&options, &usable](long long done) {
                                        report(options, "topology", done, usable.vertex_count);
                                    });
    }
    take_soundness(soundness, analysis.measures);
    take_topology(topology, analysis.measures);
    move_problems(soundness.problems, analysis.problems);
    move_problems(topology.findings, analysis.problems);

    report(options, "geometry", 0, usable.triangle_count);
    const SetGeometry geometry = measure_geometry(usable, options.base, topology);
    analysis.measures.area = geometry.area;
    analysis.measures.volume = geometry.closed_volume;
    analysis.measures.closed_without_volume = geometry.closed_without_volume;
    analysis.measures.bounds = geometry.bounds;
    for (double volume : geometry.component_volumes) {
        // NaN marks a component without a usable volume. Volumes of 8, NaN and -1 give the list 8,
        // -1, so a position in the list is not a component number.
        if (!std::isnan(volume)) {
            analysis.closed_volumes.push_back(volume);
        }
    }
    topology = SetTopology();  // its per-triangle arrays are no longer needed

    if (options.self_intersections) {
        // The total is given as 0 because this stage reports no progress of its own after this
        // call.
        report(options, "self-intersections", 0, 0);
        take_intersections(find_self_intersections(usable, options.base, soundness.kept,
                                                   options.intersection_limit, options.threads),
                           analysis);
    }
    return analysis;
}
