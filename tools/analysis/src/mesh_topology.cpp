// The topology of a triangle set: its edges, pieces, holes, and the edges and vertices where it is
// not manifold or not consistently oriented.
#include "mesh_topology.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "vertex_stars.h"

namespace {

// Union-find whose root is always the lowest member, so that a pass in increasing order meets
// each piece's root first.
class LowestRootSets {
  public:
    explicit LowestRootSets(int size) : parent_(static_cast<std::size_t>(size)) {
        for (int member = 0; member < size; ++member) {
            parent_[member] = member;
        }
    }
    int find(int member) {
        while (parent_[member] != member) {
            parent_[member] = parent_[parent_[member]];
            member = parent_[member];
        }
        return member;
    }
    void unite(int a, int b) {
        a = find(a);
        b = find(b);
        if (a < b) {
            parent_[b] = a;
        } else if (b < a) {
            parent_[a] = b;
        }
    }
    // Replaces every member's parent by its set's number (0, 1, ... in order of the lowest
    // members), for the members `counted` marks; -1 for the others. The count of sets.
    int number_sets(const std::vector<char>& counted, ZeroedArray<int>& numbers) {
        int sets = 0;
        for (std::size_t member = 0; member < parent_.size(); ++member) {
            if (!counted[member]) {
                continue;
            }
            const int parent = parent_[member];
            // A parent lower than the member was numbered already.
            parent_[member] = parent == static_cast<int>(member) ? sets++ : parent_[parent];
        }
        for (std::size_t member = 0; member < parent_.size(); ++member) {
            if (!counted[member]) {
                parent_[member] = -1;
            }
        }
        numbers = std::move(parent_);
        return sets;
    }

  private:
    ZeroedArray<int> parent_;
};

// One side of a triangle at the vertex being visited: the edge to `other`, and whether the
// triangle runs it from the visited vertex to `other`.
struct Side {
    int other;
    int local;  // the triangle's position in the vertex's star
    bool outgoing;
    bool operator<(const Side& b) const {
        return other < b.other || (other == b.other && local < b.local);
    }
};

// The root of `member` in a forest of parent links, halving the path on the way.
int root_of(std::vector<int>& parent, int member) {
    while (parent[member] != member) {
        member = parent[member] = parent[parent[member]];
    }
    return member;
}

std::pair<int, int> ends_of(int a, int b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

struct BoundaryEdge {
    int from, to;  // as the triangle runs it, from 0
    int triangle;
};

// Where the border goes on at a vertex: the boundary edge to `arriving` continues along the
// surface with the one to `leaving`, or ends there (`leaving` -1) at a non-manifold edge.
struct BorderStep {
    int vertex, arriving, leaving;
};

class TopologyPass {
  public:
    TopologyPass(const TriangleSetView& set, int base, const VertexStars& stars,
                 const std::vector<char>& kept, SetTopology& topology)
        : set_(set),
          base_(base),
          stars_(stars),
          kept_(kept),
          topology_(topology),
          pieces_(set.triangle_count) {}

    void visit_vertex(int vertex);
    void finish(const std::vector<char>& kept);

  private:
    void visit_edge(int vertex, const Side* begin, const Side* end);
    void link_border_at(int vertex);
    void trace_borders();
    void add_finding(const char* kind, Place place, long long first, long long second,
                     std::string description) {
        topology_.findings.push_back({kind, place, first, second, std::move(description)});
    }

    const TriangleSetView& set_;
    int base_;
    const VertexStars& stars_;
    const std::vector<char>& kept_;
    SetTopology& topology_;
    LowestRootSets pieces_;
    std::vector<BoundaryEdge> boundary_;
    std::vector<BorderStep> border_steps_;
    // A triangle at each edge of two or more triangles that they run more often one way than the
    // other (a boundary edge opens its piece anyway).
    std::vector<int> unbalanced_;
    std::vector<int> star_;  // the kept triangles at the vertex being visited
    std::vector<Side> sides_;
    std::vector<int> fans_;
    std::vector<int> sheets_;        // the fans joined through manifold edges only
    std::vector<int> sheet_border_;  // per sheet, the first boundary edge's far vertex, or -1
};

void TopologyPass::visit_vertex(int vertex) {
    star_.clear();
    for (const int* triangle = stars_.begin(vertex); triangle != stars_.end(vertex); ++triangle) {
        if (kept_[*triangle]) {
            star_.push_back(*triangle);
        }
    }
    const int* star = star_.data();
    const int count = static_cast<int>(star_.size());
    if (count == 0) {
        return;
    }
    ++topology_.vertices;
    sides_.clear();
    for (int local = 0; local < count; ++local) {
        const Corners corners = corners_from_zero(set_, base_, star[local]);
        const int at = corners.v[0] == vertex ? 0 : corners.v[1] == vertex ? 1 : 2;
        sides_.push_back({corners.v[(at + 1) % 3], local, true});
        sides_.push_back({corners.v[(at + 2) % 3], local, false});
    }
    std::sort(sides_.begin(), sides_.end());
    // Fans: the triangles at the vertex joined through the edges they share there.
    fans_.resize(static_cast<std::size_t>(count));
    for (int local = 0; local < count; ++local) {
        fans_[local] = local;
    }
    auto fan_of = [this](int local) { return root_of(fans_, local); };
    int fans = count;
    bool any_boundary = false;
    for (std::size_t begin = 0, end = 0; begin < sides_.size(); begin = end) {
        end = begin + 1;
        while (end < sides_.size() && sides_[end].other == sides_[begin].other) {
            ++end;
        }
        for (std::size_t side = begin + 1; side < end; ++side) {
            const int a = fan_of(sides_[begin].local), b = fan_of(sides_[side].local);
            if (a != b) {
                fans_[b] = a;
                --fans;
            }
        }
        any_boundary = any_boundary || end - begin == 1;
        // Each edge is visited from its lower vertex.
        if (sides_[begin].other > vertex) {
            visit_edge(vertex, sides_.data() + begin, sides_.data() + end);
        }
    }
    if (any_boundary) {
        link_border_at(vertex);
    }
    if (fans > 1) {
        ++topology_.non_manifold_vertices;
        add_finding("non_manifold_vertex", Place::vertex, vertex + base_, 0,
                    "non-manifold: " + std::to_string(fans) +
                        " fans of triangles meet only at this vertex");
    }
}

// Pairs the boundary edges at the vertex that the surface joins: those at the two ends of one
// sheet of triangles, a sheet being triangles joined through edges of exactly two. A sheet that
// ends at a non-manifold edge ends its border there. Pairing by the surface, not by numbering,
// keeps each hole its own loop at a pinched vertex. Called only where a boundary edge meets the
// vertex.
void TopologyPass::link_border_at(int vertex) {
    // Sides sorted by their far vertex: a run of one is a boundary edge, a run of two an edge
    // that joins two triangles into one sheet.
    auto run_end = [this](std::size_t begin) {
        std::size_t end = begin + 1;
        while (end < sides_.size() && sides_[end].other == sides_[begin].other) {
            ++end;
        }
        return end;
    };
    const std::size_t count = star_.size();
    sheets_.resize(count);
    sheet_border_.assign(count, -1);
    for (std::size_t local = 0; local < count; ++local) {
        sheets_[local] = static_cast<int>(local);
    }
    for (std::size_t begin = 0, end = 0; begin < sides_.size(); begin = end) {
        end = run_end(begin);
        if (end - begin == 2) {
            sheets_[root_of(sheets_, sides_[begin].local)] =
                root_of(sheets_, sides_[begin + 1].local);
        }
    }
    constexpr int kPaired = -2;
    for (std::size_t begin = 0, end = 0; begin < sides_.size(); begin = end) {
        end = run_end(begin);
        if (end - begin != 1) {
            continue;
        }
        int& waiting = sheet_border_[root_of(sheets_, sides_[begin].local)];
        if (waiting == -1) {
            waiting = sides_[begin].other;
        } else {
            border_steps_.push_back({vertex, waiting, sides_[begin].other});
            waiting = kPaired;
        }
    }
    for (const int waiting : sheet_border_) {
        if (waiting >= 0) {
            border_steps_.push_back({vertex, waiting, -1});
        }
    }
}

void TopologyPass::visit_edge(int vertex, const Side* begin, const Side* end) {
    const int* star = star_.data();
    ++topology_.edges;
    const long long triangles = end - begin;
    const int other = begin->other;
    for (const Side* side = begin + 1; side != end; ++side) {
        pieces_.unite(star[begin->local], star[side->local]);
    }
    if (triangles == 1) {
        ++topology_.boundary_edges;
        boundary_.push_back(begin->outgoing ? BoundaryEdge{vertex, other, star[begin->local]}
                                            : BoundaryEdge{other, vertex, star[begin->local]});
    } else if (triangles == 2) {
        if (begin[0].outgoing == begin[1].outgoing) {
            unbalanced_.push_back(star[begin->local]);
            ++topology_.orientation_disagreements;
            add_finding("orientation", Place::edge, vertex + base_, other + base_,
                        "triangles " + std::to_string(star[begin[0].local]) + " and " +
                            std::to_string(star[begin[1].local]) +
                            " run this edge the same way (their orientations disagree)");
        }
    } else {
        const long long outgoing =
            std::count_if(begin, end, [](const Side& side) { return side.outgoing; });
        if (2 * outgoing != triangles) {
            unbalanced_.push_back(star[begin->local]);
        }
        ++topology_.non_manifold_edges;
        add_finding("non_manifold_edge", Place::edge, vertex + base_, other + base_,
                    "non-manifold: shared by " + std::to_string(triangles) + " triangles");
    }
}

// Follows the border steps from edge to edge: walks that start at a free end are open chains,
// ending at non-manifold edges; the edges left over close into loops, the holes.
void TopologyPass::trace_borders() {
    std::vector<std::pair<std::pair<int, int>, int>> by_ends;  // lower, higher vertex; edge
    by_ends.reserve(boundary_.size());
    for (std::size_t edge = 0; edge < boundary_.size(); ++edge) {
        const BoundaryEdge& e = boundary_[edge];
        by_ends.push_back({ends_of(e.from, e.to), static_cast<int>(edge)});
    }
    std::sort(by_ends.begin(), by_ends.end());
    auto edge_between = [&by_ends](int a, int b) {
        return std::lower_bound(by_ends.begin(), by_ends.end(), std::make_pair(ends_of(a, b), -1))
            ->second;
    };
    // Per edge and end (0 at `from`, 1 at `to`): the edge the border goes on with, or -1.
    std::vector<std::array<int, 2>> next(boundary_.size(), {-1, -1});
    std::vector<char> free_end(2 * boundary_.size(), 0);
    auto end_at = [this](int edge, int vertex) { return boundary_[edge].from == vertex ? 0 : 1; };
    for (const BorderStep& step : border_steps_) {
        const int arriving = edge_between(step.vertex, step.arriving);
        if (step.leaving < 0) {
            free_end[2 * arriving + end_at(arriving, step.vertex)] = 1;
            continue;
        }
        const int leaving = edge_between(step.vertex, step.leaving);
        next[arriving][end_at(arriving, step.vertex)] = leaving;
        next[leaving][end_at(leaving, step.vertex)] = arriving;
    }
    border_steps_ = std::vector<BorderStep>();
    std::vector<char> walked(boundary_.size(), 0);
    // Walks from `start`, leaving it through its end `end`; the count of edges walked.
    auto walk = [&](int start, int end) {
        long long length = 0;
        int edge = start;
        while (edge >= 0 && !walked[edge]) {
            walked[edge] = 1;
            ++length;
            const int vertex = end == 0 ? boundary_[edge].from : boundary_[edge].to;
            const int following = next[edge][end];
            if (following >= 0) {
                end = 1 - end_at(following, vertex);
            }
            edge = following;
        }
        return length;
    };
    for (std::size_t edge = 0; edge < boundary_.size(); ++edge) {
        for (int end = 0; end < 2; ++end) {
            if (!walked[edge] && free_end[2 * edge + end]) {
                const long long length = walk(static_cast<int>(edge), 1 - end);
                ++topology_.open_chains;
                add_finding("boundary_chain", Place::edge, boundary_[edge].from + base_,
                            boundary_[edge].to + base_,
                            "on an open border: a chain of " + std::to_string(length) +
                                " boundary edges between non-manifold edges");
            }
        }
    }
    for (std::size_t edge = 0; edge < boundary_.size(); ++edge) {
        if (!walked[edge]) {
            const long long length = walk(static_cast<int>(edge), 1);
            ++topology_.boundary_loops;
            add_finding(
                "boundary_loop", Place::edge, boundary_[edge].from + base_,
                boundary_[edge].to + base_,
                "on the border of a hole: a loop of " + std::to_string(length) + " boundary edges");
        }
    }
}

void TopologyPass::finish(const std::vector<char>& kept) {
    trace_borders();
    const int pieces = pieces_.number_sets(kept, topology_.component_of);
    topology_.component_closed.assign(static_cast<std::size_t>(pieces), 1);
    for (const BoundaryEdge& edge : boundary_) {
        topology_.component_closed[topology_.component_of[edge.triangle]] = 0;
    }
    topology_.component_bounds_volume = topology_.component_closed;
    for (const int triangle : unbalanced_) {
        topology_.component_bounds_volume[topology_.component_of[triangle]] = 0;
    }
}

}  // namespace

SetTopology analyse_topology(const TriangleSetView& set, int base, const VertexStars& stars,
                             const std::vector<char>& kept,
                             const std::function<void(long long)>& vertices_done) {
    constexpr int kVerticesBetweenReports = 1 << 16;
    SetTopology topology;
    topology.triangles = std::count(kept.begin(), kept.end(), 1);
    TopologyPass pass(set, base, stars, kept, topology);
    for (int vertex = 0; vertex < stars.vertex_count(); ++vertex) {
        pass.visit_vertex(vertex);
        if (vertices_done && vertex % kVerticesBetweenReports == kVerticesBetweenReports - 1) {
            vertices_done(vertex + 1);
        }
    }
    pass.finish(kept);
    return topology;
}
