// Adding, fetching, copying, backing up and undoing triangle sets through the API.
//
// Adding copies the caller's arrays once, so its limit is allocating and copying the same bytes.
// Everything else shares the set and must cost the same whatever its size: those benchmarks run
// the operation on a body holding a set of the size asked for and, in the same iterations, on a
// body holding a 10,000-triangle set, and report the ratio of the two.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "bench_suite.h"
#include "bench_support.h"
#include "tavi_model.h"

namespace bench {

namespace {

int file_slot = 0;

constexpr std::uintptr_t page_bytes = 4096;

// Where a block starts within its memory page. Large copies run at speeds that depend on how the
// source and the destination lie relative to each other in their pages.
struct page_offsets {
    std::uintptr_t coordinates = 0;
    std::uintptr_t indices = 0;
};

std::uintptr_t page_offset_of(const void* block) {
    return reinterpret_cast<std::uintptr_t>(block) % page_bytes;
}

// The set at position 0 of `body`: where its arrays lie in their pages.
page_offsets placement_of_set(ENTITY* body) {
    VOR_MESH* set = static_cast<MESHBODY*>(body)->get_mesh(0);
    return {page_offset_of(set->getVertices()), page_offset_of(set->getTriangles())};
}

// The limit of an add: what any copy of the caller's arrays costs. Either where malloc puts it, or
// with each array shifted to a given place in its page (the place the set's own arrays have), so
// that the copy runs exactly as the set's does.
class copied_arrays {
  public:
    copied_arrays() = default;
    copied_arrays(const copied_arrays&) = delete;
    copied_arrays& operator=(const copied_arrays&) = delete;
    ~copied_arrays() { free(); }

    void copy(const synthetic_mesh& mesh) {
        coordinates_.copy(mesh.coordinates.data(), mesh.coordinates.size() * sizeof(double));
        indices_.copy(mesh.indices.data(), mesh.indices.size() * sizeof(int));
    }
    void copy_placed(const synthetic_mesh& mesh, const page_offsets& placement) {
        coordinates_.copy(mesh.coordinates.data(), mesh.coordinates.size() * sizeof(double),
                          placement.coordinates);
        indices_.copy(mesh.indices.data(), mesh.indices.size() * sizeof(int), placement.indices);
    }
    void free() {
        coordinates_.free();
        indices_.free();
    }

  private:
    struct block {
        void* allocated = nullptr;

        void copy(const void* from, std::size_t bytes) {
            allocated = checked_malloc(bytes);
            std::memcpy(allocated, from, bytes);
        }
        void copy(const void* from, std::size_t bytes, std::uintptr_t offset) {
            allocated = checked_malloc(bytes + page_bytes);
            const std::uintptr_t shift =
                (offset + page_bytes - page_offset_of(allocated)) % page_bytes;
            std::memcpy(static_cast<char*>(allocated) + shift, from, bytes);
        }
        void free() {
            std::free(allocated);
            allocated = nullptr;
        }
        static void* checked_malloc(std::size_t bytes) {
            void* made = std::malloc(bytes);
            if (made == nullptr) {
                throw std::runtime_error("no memory for the copy of the arrays");
            }
            return made;
        }
    };
    block coordinates_;
    block indices_;
};

// Undoes the last add and prunes the history, which frees the set it made.
void take_back_add() {
    int undone = 0;
    require_ok(api_undo(1, undone), "api_undo");
    require_ok(api_prune_history(), "api_prune_history");
}

// Two limits: the copy where malloc puts it ("ratio"), and the copy placed in its pages as the
// set's arrays are ("ratio_same_place"). Where the two differ, the difference lies in where the
// kernel's tracked memory places a block, not in the add.
void add_triangle_set(benchmark::State& state, long long triangles) {
    synthetic_mesh& mesh = mesh_of_size(triangles);
    ENTITY* body = new_mesh_body();
    add_copy_of(body, mesh);
    page_offsets placement = placement_of_set(body);
    take_back_add();

    paired_totals totals;
    double placed_seconds = 0;
    double add_seconds = 0;
    long long tracked_rise = 0;
    copied_arrays limit;
    copied_arrays placed;
    long long round = 0;
    for (auto _ : state) {
        const auto copy_placed = [&] {
            placed_seconds += seconds_of([&] { placed.copy_placed(mesh, placement); });
            placed.free();
        };
        const bool placed_first = round++ % 2 == 0;
        if (placed_first) {
            copy_placed();
        }
        const long long before = tavi_tracked_bytes();
        double added = 0;
        totals.time_pair(
            state, [&] { added = seconds_of([&] { add_copy_of(body, mesh); }); },
            [&] { limit.copy(mesh); });
        add_seconds += added;
        tracked_rise = tavi_tracked_bytes() - before;
        placement = placement_of_set(body);
        limit.free();
        take_back_add();
        if (!placed_first) {
            copy_placed();
        }
    }
    totals.report(state, "malloc_memcpy", mesh.triangle_count);
    state.counters["ratio_same_place"] = add_seconds / placed_seconds;
    state.counters["tracked_bytes"] = static_cast<double>(tracked_rise);
    state.counters["tracked_over_24V12T"] =
        static_cast<double>(tracked_rise) / static_cast<double>(mesh.payload_bytes());
}

// Two mesh bodies, one holding the set of the size asked for, one the 10,000-triangle reference.
struct sized_and_reference {
    ENTITY* sized;
    ENTITY* reference;
};

// Both bodies are made before either set is added, so that the last two states of the history are
// the two adds, the sized one last.
sized_and_reference make_pair_of_bodies(long long triangles) {
    ENTITY* reference = new_mesh_body();
    ENTITY* sized = new_mesh_body();
    add_copy_of(reference, mesh_of_size(small_size));
    add_copy_of(sized, mesh_of_size(triangles));
    return {sized, reference};
}

void get_triangle_set(benchmark::State& state, long long triangles) {
    const sized_and_reference bodies = make_pair_of_bodies(triangles);
    time_against_reference(state, bodies.sized, bodies.reference, 1000, [](ENTITY* body) {
        int vertex_count = 0;
        int triangle_count = 0;
        double* coordinates = nullptr;
        int* indices = nullptr;
        require_ok(api_xtavi_mesh_get_triangle_set(body, 0, vertex_count, coordinates,
                                                   triangle_count, indices),
                   "api_xtavi_mesh_get_triangle_set");
        benchmark::DoNotOptimize(coordinates);
        benchmark::DoNotOptimize(indices);
    });
}

void get_mesh(benchmark::State& state, long long triangles) {
    const sized_and_reference bodies = make_pair_of_bodies(triangles);
    time_against_reference(state, bodies.sized, bodies.reference, 100000, [](ENTITY* body) {
        VOR_MESH* set = static_cast<MESHBODY*>(body)->get_mesh(0);
        benchmark::DoNotOptimize(set);
    });
}

void copy_entity(benchmark::State& state, long long triangles) {
    const sized_and_reference bodies = make_pair_of_bodies(triangles);
    std::vector<ENTITY*> copies;
    const int repeats = 100;
    copies.reserve(2 * repeats);
    paired_totals totals;
    for (auto _ : state) {
        const auto copy_of = [&](ENTITY* body) {
            for (int i = 0; i < repeats; ++i) {
                ENTITY* copy = nullptr;
                require_ok(api_copy_entity(body, copy), "api_copy_entity");
                copies.push_back(copy);
            }
        };
        totals.time_pair(
            state, [&] { copy_of(bodies.sized); }, [&] { copy_of(bodies.reference); });
        for (ENTITY* copy : copies) {
            require_ok(api_delete_entity(copy), "api_delete_entity");
        }
        copies.clear();
        require_ok(api_prune_history(), "api_prune_history");
    }
    totals.report(state, "at10k");
}

// An empty triangle set that the benchmark owns: add_mesh takes its reference into a body's list
// and remove_mesh hands it back.
class owned_set {
  public:
    owned_set() : set_(new (TAVI_MEM_PERMANENT, "bench", __LINE__, &file_slot) VOR_MESH()) {}
    ~owned_set() { set_->remove(); }
    owned_set(const owned_set&) = delete;
    owned_set& operator=(const owned_set&) = delete;
    VOR_MESH* get() const { return set_; }

  private:
    VOR_MESH* set_;
};

// One change to a mesh body inside an API bracket, as an application makes it: the body's first
// backup in the bracket makes its roll-back copy, which lists the same sets.
template <typename Change>
void bracketed(Change&& change, const char* what) {
    require_ok(api_bracket([&](outcome&) {
                   if (change() < 0) {
                       throw std::runtime_error(std::string(what) + " refused");
                   }
               }),
               what);
}

void rollback_copy(benchmark::State& state, long long triangles) {
    const sized_and_reference bodies = make_pair_of_bodies(triangles);
    owned_set for_sized;
    owned_set for_reference;
    paired_totals totals;
    const int repeats = 100;
    long long round = 0;
    for (auto _ : state) {
        // The first change after a prune runs on cold caches: which body has it alternates too.
        const long long first = round++;
        double sized_time = 0;
        double reference_time = 0;
        const auto add_and_take_back = [](ENTITY* entity, VOR_MESH* set) {
            MESHBODY* body = static_cast<MESHBODY*>(entity);
            const double added = seconds_of(
                [&] { bracketed([&] { return body->add_mesh(set); }, "MESHBODY::add_mesh"); });
            bracketed([&] { return body->remove_mesh(body->mesh_count() - 1); },
                      "MESHBODY::remove_mesh");
            return added;
        };
        for (int i = 0; i < repeats; ++i) {
            if ((first + i) % 2 == 0) {
                sized_time += add_and_take_back(bodies.sized, for_sized.get());
                reference_time += add_and_take_back(bodies.reference, for_reference.get());
            } else {
                reference_time += add_and_take_back(bodies.reference, for_reference.get());
                sized_time += add_and_take_back(bodies.sized, for_sized.get());
            }
        }
        totals.add(state, sized_time, reference_time);
        require_ok(api_prune_history(), "api_prune_history");
    }
    totals.report(state, "at10k");
}

enum class history_step { undo, redo };

// The history holds two adds: the reference set's, then the sized set's. Undoing takes them back
// newest first and redoing brings them back oldest first; one of the two directions is timed.
void undo_or_redo_add(benchmark::State& state, long long triangles, history_step timed) {
    const sized_and_reference bodies = make_pair_of_bodies(triangles);
    (void)bodies;
    paired_totals totals;
    const auto step = [](history_step direction) {
        int moved = 0;
        if (direction == history_step::undo) {
            require_ok(api_undo(1, moved), "api_undo");
        } else {
            require_ok(api_redo(1, moved), "api_redo");
        }
        if (moved != 1) {
            throw std::runtime_error("the history moved by " + std::to_string(moved) +
                                     " states, expected 1");
        }
    };
    const auto timed_step = [&](history_step direction) {
        if (direction == timed) {
            return seconds_of([&] { step(direction); });
        }
        step(direction);
        return 0.0;
    };
    for (auto _ : state) {
        const double sized_undo = timed_step(history_step::undo);
        const double reference_undo = timed_step(history_step::undo);
        const double reference_redo = timed_step(history_step::redo);
        const double sized_redo = timed_step(history_step::redo);
        totals.add(state, sized_undo + sized_redo, reference_undo + reference_redo);
    }
    totals.report(state, "at10k");
}

void undo_add(benchmark::State& state, long long triangles) {
    undo_or_redo_add(state, triangles, history_step::undo);
}

void redo_add(benchmark::State& state, long long triangles) {
    undo_or_redo_add(state, triangles, history_step::redo);
}

}  // namespace

void register_api_benchmarks() {
    register_sized("add_triangle_set", add_triangle_set, bulk_plans, benchmark::kMillisecond);
    register_sized("get_triangle_set", get_triangle_set, constant_plans, benchmark::kMicrosecond);
    register_sized("get_mesh", get_mesh, constant_plans, benchmark::kMicrosecond);
    register_sized("copy_entity", copy_entity, constant_plans, benchmark::kMicrosecond);
    register_sized("rollback_copy", rollback_copy, constant_plans, benchmark::kMicrosecond);
    register_sized("undo_add", undo_add, constant_plans, benchmark::kMicrosecond);
    register_sized("redo_add", redo_add, constant_plans, benchmark::kMicrosecond);
}

}  // namespace bench
