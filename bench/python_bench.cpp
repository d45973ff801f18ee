// The Python module against the C++ API it calls, in one process: the interpreter is embedded,
// imports the built module, and runs each statement as a script's line runs (compiled once,
// evaluated in a scope of its own).
//
// Adding a set from NumPy arrays is timed against api_xtavi_mesh_add_triangle_set of the very
// same arrays in the same iterations ("ratio"). Fetching a set's arrays (the TriangleSet and its
// two views) must cost the same whatever the set's size: it is timed on a body holding a set of
// the size asked for against one holding a 10,000-triangle set ("ratio", limit "at10k"). Every use
// of a handle asks the kernel whether its entity is still in the model, which must cost the same
// however many entities the model holds: a use with that many live entities is timed against the
// same use with the handle's entity alone in the model ("ratio", limit "alone"). Importing a
// binary PLY file through the module is timed against meshfiles::read_mesh_file of the same file
// from C++ ("ratio", limit "cpp_import").
#include <pybind11/embed.h>
#include <pybind11/numpy.h>

#include <vector>

#include "ZEMOMeshFiles.h"
#include "bench_support.h"
#include "tavi_model.h"

namespace py = pybind11;

namespace bench {

namespace {

// A NumPy array over the mesh's own values, not a copy; the mesh outlives the array.
template <typename T>
py::array numpy_rows_of(std::vector<T>& values) {
    const auto rows = static_cast<py::ssize_t>(values.size() / 3);
    return py::array_t<T>({rows, py::ssize_t{3}}, values.data(),
                          py::capsule(values.data(), [](void*) {}));
}

// A Python statement compiled once and run in `scope`.
class statement {
  public:
    statement(const char* source, py::dict scope)
        : code_(py::module_::import("builtins").attr("compile")(source, "<bench>", "exec")),
          scope_(scope) {}
    void run() const {
        PyObject* result = PyEval_EvalCode(code_.ptr(), scope_.ptr(), scope_.ptr());
        if (result == nullptr) {
            throw py::error_already_set();
        }
        Py_DECREF(result);
    }

  private:
    py::object code_;
    py::dict scope_;
};

py::dict scope_with_module() {
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    scope["tavimesh"] = py::module_::import("tavimesh");
    return scope;
}

void undo_and_prune(int states) {
    int undone = 0;
    require_ok(api_undo(states, undone), "api_undo");
    require_ok(api_prune_history(), "api_prune_history");
}

void python_add(benchmark::State& state, long long triangles) {
    synthetic_mesh& mesh = mesh_of_size(triangles);
    py::dict scope = scope_with_module();
    scope["vertices"] = numpy_rows_of(mesh.coordinates);
    scope["triangles"] = numpy_rows_of(mesh.indices);
    py::exec("body = tavimesh.MeshBody()", scope);
    const statement add("body.add_triangle_set(vertices, triangles)", scope);
    ENTITY* body = new_mesh_body();
    paired_totals totals;
    for (auto _ : state) {
        totals.time_pair(
            state, [&] { add.run(); }, [&] { add_copy_of(body, mesh); });
        undo_and_prune(2);
    }
    totals.report(state, "api_add", triangles);
}

// The mesh written once as a binary PLY file into the scratch directory; the model left empty.
void write_ply_of(synthetic_mesh& mesh, const scratch_file& file) {
    ENTITY* body = mesh_body_with(mesh);
    meshfiles::WriteReport report;
    meshfiles::write_mesh_file(file.path(), {body}, meshfiles::Format::ply,
                               meshfiles::WriteOptions{}, report);
    require_ok(api_delete_entity(body), "api_delete_entity");
    require_ok(api_prune_history(), "api_prune_history");
}

void python_import(benchmark::State& state, long long triangles) {
    synthetic_mesh& mesh = mesh_of_size(triangles);
    const scratch_file file("python_import.ply");
    write_ply_of(mesh, file);
    py::dict scope = scope_with_module();
    scope["path"] = file.path();
    const statement import("imported = tavimesh.import_mesh_file(path)", scope);
    const meshfiles::ReadOptions options;
    paired_totals totals;
    for (auto _ : state) {
        totals.time_pair(
            state, [&] { import.run(); },
            [&] {
                meshfiles::ReadReport report;
                meshfiles::read_mesh_file(file.path(), options, report);
            });
        // Each import made a body and its set: everything since the last prune is undone.
        undo_and_prune(1000);
    }
    py::exec("del imported", scope);
    totals.report(state, "cpp_import", triangles);
}

void python_fetch(benchmark::State& state, long long triangles) {
    py::dict scope = scope_with_module();
    const auto body_holding = [&](const char* name, long long size) {
        synthetic_mesh& mesh = mesh_of_size(size);
        scope["vertices"] = numpy_rows_of(mesh.coordinates);
        scope["triangles"] = numpy_rows_of(mesh.indices);
        py::exec(std::string(name) + " = tavimesh.MeshBody()\n" + name +
                     ".add_triangle_set(vertices, triangles)\ndel vertices, triangles",
                 scope);
    };
    body_holding("reference", small_size);
    body_holding("sized", triangles);
    const int repeats = 1000;
    const statement fetch_sized("s = sized[0]; v = s.vertices; t = s.triangles", scope);
    const statement fetch_reference("s = reference[0]; v = s.vertices; t = s.triangles", scope);
    time_against_reference(state, fetch_sized, fetch_reference, repeats,
                           [](const statement& fetch) { fetch.run(); });
    // The views hold references on the sets: dropped before the model is emptied.
    py::exec("del s, v, t", scope);
}

// Mesh bodies made and deleted with logging off: no state of the history holds them.
class crowd {
  public:
    explicit crowd(long long size) : size_(size) { members_.reserve(size); }
    ~crowd() { disperse(); }
    crowd(const crowd&) = delete;
    crowd& operator=(const crowd&) = delete;

    void gather() {
        const logging_off quiet;
        for (long long i = 0; i < size_; ++i) {
            members_.push_back(new_mesh_body());
        }
    }
    void disperse() {
        for (ENTITY* member : members_) {
            member->lose();  // outside any board: deleted at once
        }
        members_.clear();
    }

  private:
    struct logging_off {
        logging_off() : previous(logging_opt_on()) { set_logging(0); }
        ~logging_off() { set_logging(previous); }
        int previous;
    };
    long long size_;
    std::vector<ENTITY*> members_;
};

// `live` entities in the model, the handle's own included; the crowd is gathered and dispersed
// around each timed run of uses, outside the timing, before or after the run alone in turn.
void python_handle(benchmark::State& state, long long live) {
    py::dict scope = scope_with_module();
    py::exec("body = tavimesh.MeshBody()", scope);
    const statement use("len(body)", scope);
    const int repeats = 10'000;
    const auto uses = [&] {
        for (int i = 0; i < repeats; ++i) {
            use.run();
        }
    };
    crowd others(live - 1);
    paired_totals totals;
    bool alone_first = true;
    for (auto _ : state) {
        double alone = alone_first ? seconds_of(uses) : 0;
        others.gather();
        const double crowded = seconds_of(uses);
        others.disperse();
        if (!alone_first) {
            alone = seconds_of(uses);
        }
        totals.add(state, crowded, alone);
        alone_first = !alone_first;
    }
    totals.report(state, "alone");
    state.counters["per_use"] =
        benchmark::Counter(static_cast<double>(state.iterations() * repeats),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    py::scoped_interpreter interpreter;
    py::module_::import("sys").attr("path").attr("insert")(0, TAVIMESH_MODULE_DIR);
    bench::register_sized("python_add", bench::python_add, bench::bulk_plans,
                          benchmark::kMillisecond);
    bench::register_sized("python_fetch", bench::python_fetch, bench::constant_plans,
                          benchmark::kMicrosecond);
    // The plans' sizes are numbers of live entities here; an even number of iterations, so that
    // the run alone goes first as often as second.
    bench::register_sized("python_handle", bench::python_handle, {{10'000, 8, 3}, {100'000, 8, 3}},
                          benchmark::kMicrosecond);
    bench::register_sized("python_import", bench::python_import,
                          {{bench::small_size, 0, 3}, {bench::middle_size, 4, 3}},
                          benchmark::kMillisecond);
    return bench::run_registered_benchmarks(argc, argv);
}
