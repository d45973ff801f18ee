// The topology of a triangle set: its edges, pieces, holes, and the edges and vertices where it is
// not manifold or not consistently oriented.
#include "mesh_topology.h"

#include <algorithm>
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
    int number_sets(const std::vector<char>& counted, std::vector<int>& numbers) {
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
    std::vector<int> parent_;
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

struct BoundaryEdge {
    int from, to;  // as the triangle runs it, from 0
    int triangle;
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
    void trace_boundary_loops();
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
    std::vector<int> star_;  // the kept triangles at the vertex being visited
    std::vector<Side> sides_;
    std::vector<int> fans_;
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
    auto fan_of = [this](int local) {
        while (fans_[local] != local) {
            local = fans_[local] = fans_[fans_[local]];
        }
        return local;
    };
    int fans = count;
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
        // Each edge is visited from its lower vertex.
        if (sides_[begin].other > vertex) {
            visit_edge(vertex, sides_.data() + begin, sides_.data() + end);
        }
    }
    if (fans > 1) {
        ++topology_.non_manifold_vertices;
        add_finding("non_manifold_vertex", Place::vertex, vertex + base_, 0,
                    "non-manifold: " + std::to_string(fans) +
                        " fans of triangles meet only at this vertex");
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
            ++topology_.orientation_disagreements;
            add_finding("orientation", Place::edge, vertex + base_, other + base_,
                        "triangles " + std::to_string(star[begin[0].local]) + " and " +
                            std::to_string(star[begin[1].local]) +
                            " run this edge the same way (their orientations disagree)");
        }
    } else {
        ++topology_.non_manifold_edges;
        add_finding("non_manifold_edge", Place::edge, vertex + base_, other + base_,
                    "non-manifold: shared by " + std::to_string(triangles) + " triangles");
    }
}

// Walks each loop of boundary edges, following the triangles' direction where it can (it cannot
// where orientations disagree at the border, or where loops touch at a vertex).
void TopologyPass::trace_boundary_loops() {
    std::vector<std::pair<int, int>> ends;  // vertex, boundary edge
    ends.reserve(2 * boundary_.size());
    for (std::size_t edge = 0; edge < boundary_.size(); ++edge) {
        ends.emplace_back(boundary_[edge].from, static_cast<int>(edge));
        ends.emplace_back(boundary_[edge].to, static_cast<int>(edge));
    }
    std::sort(ends.begin(), ends.end());
    std::vector<char> walked(boundary_.size(), 0);
    auto next_edge = [&](int vertex) {
        auto at = std::lower_bound(ends.begin(), ends.end(), std::make_pair(vertex, -1));
        int fallback = -1;
        for (; at != ends.end() && at->first == vertex; ++at) {
            if (!walked[at->second]) {
                if (boundary_[at->second].from == vertex) {
                    return at->second;
                }
                fallback = fallback < 0 ? at->second : fallback;
            }
        }
        return fallback;
    };
    for (std::size_t start = 0; start < boundary_.size(); ++start) {
        if (walked[start]) {
            continue;
        }
        walked[start] = 1;
        long long length = 1;
        int vertex = boundary_[start].to;
        while (vertex != boundary_[start].from) {
            const int edge = next_edge(vertex);
            if (edge < 0) {
                break;
            }
            walked[edge] = 1;
            ++length;
            vertex = boundary_[edge].from == vertex ? boundary_[edge].to : boundary_[edge].from;
        }
        ++topology_.boundary_loops;
        add_finding(
            "boundary_loop", Place::edge, boundary_[start].from + base_,
            boundary_[start].to + base_,
            "on the border of a hole: a loop of " + std::to_string(length) + " boundary edges");
    }
}

void TopologyPass::finish(const std::vector<char>& kept) {
    trace_boundary_loops();
    const int pieces = pieces_.number_sets(kept, topology_.component_of);
    topology_.component_closed.assign(static_cast<std::size_t>(pieces), 1);
    for (const BoundaryEdge& edge : boundary_) {
        topology_.component_closed[topology_.component_of[edge.triangle]] = 0;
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
