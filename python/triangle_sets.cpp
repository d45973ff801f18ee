// TriangleSet and MeshBody.add_triangle_set: triangle sets from any array-likes, exactly or not at
// all, and their arrays handed to NumPy as read-only views that hold a reference on the set.
#include "triangle_sets.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "ZEMOTaviMeshDS.h"
#include "ZEMOTaviMeshSets.h"
#include "errors.h"
#include "kernel_lock.h"
#include "typed_objects.h"

namespace py = pybind11;

namespace {

// Names the capsules that read_only_view makes. PyCapsule_GetPointer compares this name before it
// hands the pointer out, so give_back_reference has to ask with the same string or it would get
// null instead of the set.
constexpr const char* reference_capsule = "tavimesh.triangle_set_reference";

// Doubles hold every integer up to 2^53 exactly.
constexpr long long largest_exact_integer = 1LL << 53;

// The Python error must be set before the throw: error_already_set picks up the pending error when
// it is constructed and restores it when the exception reaches Python.
[[noreturn]] void fail_overflow(const std::string& message) {
    PyErr_SetString(PyExc_OverflowError, message.c_str());
    throw py::error_already_set();
}

// Writes a shape as Python prints a tuple: (5, 2) for two axes, (5,) for one and () for a scalar
// array. The trailing comma is needed for one axis only.
std::string shape_text(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        text += (axis > 0 ? ", " : "") + std::to_string(array.shape(axis));
    }
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// An object that is an array already is borrowed as it is, so neither a copy nor a call to NumPy
// is made for it. Anything else, such as a list of lists, goes through numpy.asarray, whose
// exceptions reach the caller.
py::array as_numpy(py::handle object) {
    if (py::isinstance<py::array>(object)) {
        return py::reinterpret_borrow<py::array>(object);
    }
    return py::module_::import("numpy").attr("asarray")(object);
}

// The number of rows of an (N, 3) array; 0 for an empty array of any shape.
int row_count(const py::array& array, const char* what) {
    // Tested before the shape, so that [] (shape (0,)) counts 0 rows as (0, 3) does. The element
    // type is not looked at either: asarray([]) is float64, yet it is accepted for triangles
    // because converted() calls no conversion for 0 rows.
    if (array.size() == 0) {
        return 0;
    }
    // The number of axes is tested first because shape(1) exists only from two axes on. A flat
    // array of 9 numbers is refused here, not read as 3 rows.
    if (array.ndim() != 2 || array.shape(1) != 3) {
        // Refused as the kernel refuses any argument: an ArgumentError, a ValueError with the
        // kernel's number.
        fail_argument(std::string(what) + ": expected an array of shape (N, 3), found " +
                      shape_text(array));
    }
    // The kernel call takes its counts as int, so a larger row count has to stop here; the cast
    // below would otherwise change it.
    if (array.shape(0) > INT_MAX) {
        fail_overflow(std::string(what) + ": " + std::to_string(array.shape(0)) +
                      " rows do not fit in an int");
    }
    return static_cast<int>(array.shape(0));
}

// Whether every value of the integer array lies in [low, high].
bool values_within(const py::array& array, long long low, long long high) {
    // The comparison is made between Python integers, which have no upper limit: a uint64 value
    // such as 2^64 - 1 would not fit in a long long. The array must have elements, since NumPy's
    // min() and max() raise on an empty one; converted() ensures that by converting only when
    // there are rows.
    return array.attr("min")().cast<py::int_>() >= py::int_(low) &&
           array.attr("max")().cast<py::int_>() <= py::int_(high);
}

// NumPy's kind letters for signed and unsigned integers. Booleans have the kind 'b', so they do
// not pass as coordinates or as indices.
bool is_integer_kind(char kind) {
    return kind == 'i' || kind == 'u';
}

// The forcecast flag lets NumPy convert between types even where values change, without an error.
// A conversion to this type is therefore exact only because the callers test the type and the
// range beforehand.
template <typename T>
using c_array = py::array_t<T, py::array::c_style | py::array::forcecast>;

// The coordinates as C-contiguous float64: the array itself when it is one.
c_array<double> coordinates_from(const py::array& array) {
    // This test covers both the element type and the memory layout. An array that passes needs no
    // scan of its values and no copy; a float64 array in another layout, such as a transposed one,
    // goes on to the conversion below.
    if (py::array_t<double, py::array::c_style>::check_(array)) {
        return py::reinterpret_borrow<c_array<double>>(array);
    }
    const char kind = array.dtype().kind();
    // Floats of up to 8 bytes (half, single and double) all widen to double without loss; a wider
    // long double is refused by its size, whatever its values are.
    const bool exact_float = kind == 'f' && array.dtype().itemsize() <= 8;
    // The values are scanned only for integer types, since the kind is tested first. The limit
    // matters from 2^53 + 1 on: 9007199254740993 would be stored as 9007199254740992.
    const bool exact_integer = is_integer_kind(kind) &&
                               values_within(array, -largest_exact_integer, largest_exact_integer);
    if (!exact_float && !exact_integer) {
        throw py::type_error("vertices: float64 coordinates expected; values of type " +
                             py::str(array.dtype()).cast<std::string>() +
                             " cannot all be held exactly");
    }
    return c_array<double>::ensure(array);
}

// The indices as C-contiguous C int: the array itself when it is one.
c_array<int> indices_from(const py::array& array) {
    if (py::array_t<int, py::array::c_style>::check_(array)) {
        return py::reinterpret_borrow<c_array<int>>(array);
    }
    // Floats are refused even when they hold whole numbers, so [[0.0, 1.0, 2.0]] is a TypeError
    // and not a silent truncation.
    if (!is_integer_kind(array.dtype().kind())) {
        throw py::type_error("triangles: integer indices expected, found values of type " +
                             py::str(array.dtype()).cast<std::string>());
    }
    // Without this test the forced cast would wrap: 2147483648 in an int64 array would become
    // -2147483648. Negative indices within the range of int pass, as the range is all that is
    // tested.
    if (!values_within(array, INT_MIN, INT_MAX)) {
        fail_overflow("triangles: an index does not fit in an int");
    }
    return c_array<int>::ensure(array);
}

// An array converted for the API: the data and the array that holds it. Read-only arrays pass too:
// the API only copies from them.
template <typename T>
struct converted_rows {
    int count = 0;
    // Points into the array kept by holder, so it is valid only as long as holder lives. Null when
    // count is 0.
    T* data = nullptr;
    py::object holder;
};

// Takes an argument through its three stages: array, row count, exact element type. The shape is
// checked before convert runs, so a wrongly shaped array is reported by its shape and its values
// are never scanned.
template <typename T>
converted_rows<T> converted(py::handle object, const char* what,
                            c_array<T> (*convert)(const py::array&)) {
    const py::array array = as_numpy(object);
    converted_rows<T> rows;
    rows.count = row_count(array, what);
    if (rows.count > 0) {
        c_array<T> values = convert(array);
        // The const data() is used because it also works for a read-only array, where pybind11's
        // mutable_data() throws. The const is then cast away only to match the pointer type that
        // the API takes.
        rows.data = const_cast<T*>(values.data());
        // The move passes on the reference to the array object; its buffer stays where it is, so
        // the pointer taken on the line above remains valid.
        rows.holder = std::move(values);
    }
    return rows;
}

// Both arguments are converted before the kernel is called, so a refused one leaves the body as it
// was. The conversion also comes before the lock, because asarray may run Python code of the
// caller's for an unknown array-like. The two local results keep the buffers alive until the API
// has copied them.
void add_triangle_set(MeshBody& body, py::handle vertices, py::handle triangles) {
    const converted_rows<double> coordinates =
        converted<double>(vertices, "vertices", coordinates_from);
    const converted_rows<int> indices = converted<int>(triangles, "triangles", indices_from);
    kernel_lock lock;
    check(api_xtavi_mesh_add_triangle_set(body.live_entity(), coordinates.count, coordinates.data,
                                          indices.count, indices.data));
}

// add_triangle_set's two arguments, by position or by name, as Python takes a function's; a
// TypeError in Python's words otherwise.
std::array<PyObject*, 2> add_arguments(PyObject* const* arguments, Py_ssize_t positional,
                                       PyObject* keyword_names) {
    // The order here is the order of the slots in taken: slot 0 is vertices, slot 1 is triangles.
    // A null slot means that the argument has not been given yet.
    static constexpr std::array<const char*, 2> names{"vertices", "triangles"};
    std::array<PyObject*, 2> taken{};
    // Has to come before the copy below, which would write past the two slots with a third
    // positional argument.
    if (positional > 2) {
        throw py::type_error("add_triangle_set() takes 2 arguments (" + std::to_string(positional) +
                             " given)");
    }
    std::copy(arguments, arguments + positional, taken.begin());
    // Python passes null, not an empty tuple, when the call has no keywords.
    const Py_ssize_t keywords = keyword_names == nullptr ? 0 : PyTuple_GET_SIZE(keyword_names);
    for (Py_ssize_t keyword = 0; keyword < keywords; ++keyword) {
        PyObject* name = PyTuple_GET_ITEM(keyword_names, keyword);
        const auto named = std::find_if(names.begin(), names.end(), [&](const char* known) {
            return PyUnicode_CompareWithASCIIString(name, known) == 0;
        });
        if (named == names.end()) {
            throw py::type_error("add_triangle_set() got an unexpected keyword argument '" +
                                 py::str(name).cast<std::string>() + "'");
        }
        PyObject*& slot = taken[static_cast<std::size_t>(named - names.begin())];
        // The slot is filled already when the same argument came by position, as in
        // add_triangle_set(v, vertices=w).
        if (slot != nullptr) {
            throw py::type_error("add_triangle_set() got multiple values for argument '" +
                                 std::string(*named) + "'");
        }
        // In this calling convention the keyword values follow the positional ones in the same
        // array. For add_triangle_set(v, triangles=t), positional is 1 and keyword is 0, so
        // arguments[1] goes into slot 1.
        slot = arguments[positional + keyword];
    }
    // Runs after the keywords, so either argument may have come either way. A call with
    // triangles=t alone stops at slot 0 and names vertices as missing.
    for (std::size_t at = 0; at < names.size(); ++at) {
        if (taken[at] == nullptr) {
            throw py::type_error("add_triangle_set() missing required argument '" +
                                 std::string(names[at]) + "'");
        }
    }
    // The pointers are borrowed: the caller of the method holds the objects for the length of the
    // call, so no reference is taken or given back here.
    return taken;
}

// The mesh body a method's `self` names, with pybind11's record of the class looked up once.
MeshBody& mesh_body_of(PyObject* self) {
    static const py::detail::type_info* const mesh_body_record =
        py::detail::get_type_info(typeid(MeshBody));
    py::detail::type_caster_generic caster(mesh_body_record);
    // The false turns implicit conversions off: only an object that already wraps a MeshBody is
    // accepted. The null test is for an object that has the right type but no C++ instance behind
    // it, which the dereference below could not take.
    if (!caster.load(self, false) || caster.value == nullptr) {
        throw py::reference_cast_error();
    }
    return *static_cast<MeshBody*>(caster.value);
}

// MeshBody.add_triangle_set, written against the CPython API: for a small set pybind11's generic
// dispatch of the call (building its argument records, finding the overload) would cost a good
// part of what the copy of the arrays costs.
PyObject* add_triangle_set_method(PyObject* self, PyObject* const* arguments, Py_ssize_t positional,
                                  PyObject* keyword_names) {
    // The interpreter calls this function as plain C, so no C++ exception may leave it. Each one
    // is turned into a Python error inside the handler, while it is still the current exception,
    // and the null result tells Python to look for that error.
    try {
        const std::array<PyObject*, 2> taken = add_arguments(arguments, positional, keyword_names);
        add_triangle_set(mesh_body_of(self), taken[0], taken[1]);
        Py_RETURN_NONE;
    } catch (...) {
        raise_handled_exception();
        return nullptr;
    }
}

// The docstring opens with the signature line pybind11 writes for the functions it binds.
void define_add_triangle_set(mesh_body_class& body) {
    // Static because the method descriptor keeps a pointer to this structure and does not copy it.
    // The two METH flags have to match the four parameters of add_triangle_set_method, since the
    // cast hides its real signature from the compiler.
    static PyMethodDef definition{
        "add_triangle_set",
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&add_triangle_set_method)),
        METH_FASTCALL | METH_KEYWORDS,
        "add_triangle_set(self: tavimesh.MeshBody, vertices: numpy.typing.ArrayLike, triangles: "
        "numpy.typing.ArrayLike) -> None\n\n"
        R"(Appends a triangle set holding copies of the arrays (api_xtavi_mesh_add_triangle_set).

`vertices`: array-like of shape (V, 3), float64 or exactly convertible to it. `triangles`:
array-like of shape (T, 3) of an integer type; every index must fit in a C int (OverflowError
otherwise). Indices are stored as given, never checked against V. An empty array of any shape
counts 0 rows.)"};
    // Gives a new reference, or null with a Python error set. The steal below takes that reference
    // over, so it is not counted twice.
    PyObject* method = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(body.ptr()), &definition);
    if (method == nullptr) {
        throw py::error_already_set();
    }
    body.attr("add_triangle_set") = py::reinterpret_steal<py::object>(method);
}

// One reference on a triangle set, taken and given back under the kernel lock.
class set_reference {
  public:
    explicit set_reference(VOR_MESH* set) : set_(set) {
        // The constructor takes this lock itself, so a caller that already holds it, as set_at
        // does, relies on the lock allowing the same thread to take it again.
        kernel_lock lock;
        set_->add();
    }
    ~set_reference() { release(); }
    set_reference(const set_reference&) = delete;
    set_reference& operator=(const set_reference&) = delete;

    // May be called any number of times. Clearing set_ makes the later calls do nothing, so an
    // explicit release followed by the destructor gives back one reference, not two.
    void release() {
        if (set_ != nullptr) {
            kernel_lock lock;
            set_->remove();
            set_ = nullptr;
        }
    }
    VOR_MESH* get() const { return set_; }
    // Hands the reference to the caller, who must give it back with remove().
    VOR_MESH* take() {
        VOR_MESH* taken = set_;
        set_ = nullptr;
        return taken;
    }

  private:
    // Null once the reference has been given back or handed over; the destructor then has nothing
    // to do.
    VOR_MESH* set_;
};

// Python calls this when the capsule dies, which is when the last array based on it is gone. That
// may be long after the TriangleSet handle or the mesh body, which is why the capsule has a
// reference of its own.
void give_back_reference(PyObject* capsule) {
    auto* set = static_cast<VOR_MESH*>(PyCapsule_GetPointer(capsule, reference_capsule));
    kernel_lock lock;
    set->remove();
}

// A read-only array over `data`, whose base object holds a reference of its own on `set`; an empty
// read-only array where the set has no array.
template <typename T>
py::array read_only_view(VOR_MESH* set, T* data, int rows) {
    py::array view;
    // The rows argument is ignored here: a set without an array can still have a non-zero count,
    // and a view of that many rows would have no memory behind it.
    if (data == nullptr) {
        view = py::array_t<T>(std::vector<py::ssize_t>{0, 3});
    } else {
        // The reference is held by this object until the capsule exists. If making the capsule
        // throws, the destructor gives the reference back; once it is made, take() leaves the
        // capsule as the only owner, so the reference is returned exactly once.
        set_reference reference(set);
        py::capsule base(reference.get(), reference_capsule, give_back_reference);
        reference.take();
        // Passing a base makes pybind11 wrap the memory; without one it would copy the data. The
        // strides describe packed rows of three: 24 and 8 bytes for double, 12 and 4 for a 4-byte
        // int.
        view = py::array(
            py::dtype::of<T>(), {static_cast<py::ssize_t>(rows), py::ssize_t{3}},
            {static_cast<py::ssize_t>(3 * sizeof(T)), static_cast<py::ssize_t>(sizeof(T))}, data,
            base);
    }
    // The memory is the set's own, so a write through the array would change the kernel's data
    // directly.
    view.attr("setflags")(py::arg("write") = false);
    return view;
}

class TriangleSet {
  public:
    // The reference is taken here, so the caller must make sure that the set stays alive until the
    // constructor has finished.
    explicit TriangleSet(VOR_MESH* set) : reference_(set) {}

    // What the set holds: it keeps arrays only when both its counts are non-zero.
    int vertex_count() const {
        VOR_MESH* set = held();
        return set->getVertices() != nullptr ? set->getVertexCount() : 0;
    }
    int triangle_count() const {
        VOR_MESH* set = held();
        return set->getTriangles() != nullptr ? set->getTriangleCount() : 0;
    }
    py::tuple declared_counts() const {
        // Reads the counts without looking at the arrays. A set given 5 vertices and 0 triangles
        // stores no arrays: this gives (5, 0), while vertex_count() gives 0.
        VOR_MESH* set = held();
        return py::make_tuple(set->getVertexCount(), set->getTriangleCount());
    }
    py::array vertices() const {
        // The view takes a second reference, separate from the handle's, so release() on the
        // handle does not affect arrays handed out before.
        VOR_MESH* set = held();
        return read_only_view(set, set->getVertices(), set->getVertexCount());
    }
    py::array triangles() const {
        VOR_MESH* set = held();
        return read_only_view(set, set->getTriangles(), set->getTriangleCount());
    }
    void release() { reference_.release(); }
    bool is_released() const { return reference_.get() == nullptr; }

  private:
    // Every accessor of the set's content goes through here, so using a released handle raises
    // ValueError instead of following a null pointer.
    VOR_MESH* held() const {
        if (reference_.get() == nullptr) {
            throw py::value_error("the triangle set has been released");
        }
        return reference_.get();
    }
    set_reference reference_;
};

// Picks the singular for exactly 1: "1 vertex", but "0 vertices" and "2 vertices".
std::string counted(long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The mesh body's list as Python indexes a sequence: negative positions count from the end, and
// any integer past either end (however large) is an IndexError.
int list_position(MeshBody& body, py::handle index) {
    // Given an exception type, this call raises it for an integer too large for Py_ssize_t;
    // without one it would clip the value to the nearest limit.
    const Py_ssize_t position = PyNumber_AsSsize_t(index.ptr(), PyExc_IndexError);
    // -1 is both the error result and a valid index, so only a pending Python error tells them
    // apart.
    if (position == -1 && PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }
    const int count = body.triangle_set_count();
    // With 4 sets, -1 becomes 3 and -4 becomes 0, while -5 becomes -1 and is refused by the test
    // below. The message quotes the index as the caller wrote it, not the shifted one.
    const Py_ssize_t from_start = position < 0 ? position + count : position;
    if (from_start < 0 || from_start >= count) {
        throw py::index_error("triangle set index " + py::str(index).cast<std::string>() +
                              " out of range for a mesh body of " +
                              counted(count, "triangle set", "triangle sets"));
    }
    return static_cast<int>(from_start);
}

// The set at a position already checked against the body's list.
std::unique_ptr<TriangleSet> set_at(MeshBody& body, int at) {
    // Held from the lookup until the new TriangleSet has taken its reference. Without it, another
    // thread could delete the set between the two steps.
    kernel_lock lock;
    VOR_MESH* set = nullptr;
    check(zemo_get_triangle_set_object(body.live_entity(), at, set));
    return std::make_unique<TriangleSet>(set);
}

// Builds the whole list at once, each handle with its own reference. The result is a snapshot:
// sets added to the body later do not appear in it.
py::list all_sets(MeshBody& body) {
    py::list sets;
    const int count = body.triangle_set_count();
    for (int position = 0; position < count; ++position) {
        sets.append(py::cast(set_at(body, position)));
    }
    return sets;
}

// body[i] is one set; body[i:j:k] the list of those sets, as a list's slice gives.
typed::sets sets_at(MeshBody& body, const typed::index& index) {
    // The slice is applied by Python's own list, so steps, negative bounds and bounds past the end
    // behave as in a list. Every set gets a handle first; those outside the slice are dropped with
    // the temporary list.
    if (PySlice_Check(index.ptr())) {
        return typed::sets(all_sets(body)[py::reinterpret_borrow<py::slice>(index)]);
    }
    // Accepts anything with __index__, NumPy integers included. A float fails here with a
    // TypeError naming its type.
    if (PyIndex_Check(index.ptr()) == 0) {
        throw py::type_error("triangle set indices must be integers or slices, not " +
                             py::str(py::type::of(index).attr("__name__")).cast<std::string>());
    }
    return typed::sets(py::cast(set_at(body, list_position(body, index))));
}

// Sums of int counts need a wider type: two sets of 1,500,000,000 vertices make 3,000,000,000,
// which is more than a 32-bit int holds.
struct body_totals {
    long long vertices = 0;
    long long triangles = 0;
};

// Walks the sets under a single lock, so the count stays right and the pointers stay valid during
// the visits. A visitor must not keep the coordinates pointer after it returns, and must expect
// null for a set without arrays.
template <typename Visit>
void for_each_set(MeshBody& body, Visit visit) {
    kernel_lock lock;
    ENTITY* entity = body.live_entity();
    int count = 0;
    check(api_xtavi_mesh_get_number_triangle_sets(entity, count));
    for (int position = 0; position < count; ++position) {
        int vertex_count = 0;
        int triangle_count = 0;
        double* coordinates = nullptr;
        int* indices = nullptr;
        check(api_xtavi_mesh_get_triangle_set(entity, position, vertex_count, coordinates,
                                              triangle_count, indices));
        visit(vertex_count, coordinates, triangle_count);
    }
}

// Adds the counts as the kernel call reports them, without testing whether the set has arrays.
body_totals totals_of(MeshBody& body) {
    body_totals totals;
    for_each_set(body, [&](int vertices, const double*, int triangles) {
        totals.vertices += vertices;
        totals.triangles += triangles;
    });
    return totals;
}

// The smallest and the largest coordinate on each axis over every set's vertices, NaN left out;
// None where no vertex has a number on every axis.
typed::bounds bounds_of(MeshBody& body) {
    std::array<double, 3> low{};
    std::array<double, 3> high{};
    // Tells whether low and high hold a real vertex yet. Their initial zeros must not take part:
    // for points that all lie above 0, the minimum would stay 0.
    bool found = false;
    for_each_set(body, [&](int vertices, const double* coordinates, int) {
        for (int vertex = 0; coordinates != nullptr && vertex < vertices; ++vertex) {
            // Widened before it is used as an offset: vertex 800,000,000 starts at element
            // 2,400,000,000, past the largest 32-bit int.
            const double* point = coordinates + 3 * static_cast<std::ptrdiff_t>(vertex);
            // One NaN drops the whole vertex, not just that axis. From (1, 5, 2), (NaN, 9, 0) and
            // (3, 4, 2) the result is low (1, 4, 2) and high (3, 5, 2); the 9 and the 0 have no
            // effect. Infinities are kept.
            if (std::isnan(point[0]) || std::isnan(point[1]) || std::isnan(point[2])) {
                continue;
            }
            for (int axis = 0; axis < 3; ++axis) {
                low[axis] = found ? std::min(low[axis], point[axis]) : point[axis];
                high[axis] = found ? std::max(high[axis], point[axis]) : point[axis];
            }
            // Set only after all three axes are done; set inside the loop, it would make the
            // second axis of the first vertex compare with the initial 0.
            found = true;
        }
    });
    if (!found) {
        return typed::bounds(py::none());
    }
    // The new array's memory is not initialised; the loop below fills all six cells, with the
    // minima in row 0 and the maxima in row 1.
    py::array_t<double> bounds(std::vector<py::ssize_t>{2, 3});
    auto cell = bounds.mutable_unchecked<2>();
    for (int axis = 0; axis < 3; ++axis) {
        cell(0, axis) = low[axis];
        cell(1, axis) = high[axis];
    }
    return typed::bounds(std::move(bounds));
}

// Returns plain integers and takes no reference, so the addresses serve for comparison and keep
// nothing alive. The position goes to the kernel as given: negative ones are not counted from the
// end here. A null array gives 0.
py::tuple api_arrays(MeshBody& body, int position) {
    std::uintptr_t coordinates_address = 0;
    std::uintptr_t indices_address = 0;
    {
        kernel_lock lock;
        ZEMOTaviMeshSetView set;
        check(zemo_get_triangle_set(body.live_entity(), position, set));
        coordinates_address = reinterpret_cast<std::uintptr_t>(set.coordinates);
        indices_address = reinterpret_cast<std::uintptr_t>(set.indices);
    }
    return py::make_tuple(coordinates_address, indices_address);
}

}  // namespace

// The body class must be bound already, since methods are added to it here. TriangleSet gets no
// constructor in Python, so its handles come only from a mesh body.
void bind_triangle_sets(py::module_& module, mesh_body_class& body) {
    py::class_<TriangleSet>(module, "TriangleSet",
                            R"(One triangle set of a mesh body, held by a reference of its own.

`vertices` (V, 3) float64 and `triangles` (T, 3) int32 are read-only views of the set's own
arrays, never copies; each holds its own reference on the set, so it stays valid after the mesh
body is deleted or rolled back and after this handle is released. A set stores arrays only when
its counts are both non-zero; otherwise it holds no geometry: both views are empty (0, 3) arrays
and vertex_count and triangle_count are 0, while declared_counts keeps the counts it was given.
Used as a context manager, the handle's reference is given back when the block ends.)")
        .def_property_readonly("vertex_count", &TriangleSet::vertex_count,
                               "V, the rows of `vertices`: 0 for a set without arrays.")
        .def_property_readonly("triangle_count", &TriangleSet::triangle_count,
                               "T, the rows of `triangles`: 0 for a set without arrays.")
        .def_property_readonly("declared_counts", &TriangleSet::declared_counts,
                               "(V, T) as the set keeps them (api_xtavi_mesh_get_triangle_set's), "
                               "with or without arrays.")
        .def_property_readonly("vertices", &TriangleSet::vertices,
                               "(V, 3) float64, read-only view of the set's coordinates.")
        .def_property_readonly("triangles", &TriangleSet::triangles,
                               "(T, 3) int32, read-only view of the set's vertex indices.")
        .def_property_readonly("is_released", &TriangleSet::is_released,
                               "True once release() gave the handle's reference back.")
        .def("release", &TriangleSet::release,
             "Gives the handle's reference back; views already made keep theirs.")
        .def("__repr__",
             [](const TriangleSet& self) {
                 // Tested first because the counts raise once the handle is released, and printing
                 // a released handle should still work.
                 return self.is_released()
                            ? std::string("<tavimesh.TriangleSet, released>")
                            : "<tavimesh.TriangleSet of " +
                                  counted(self.vertex_count(), "vertex", "vertices") + " and " +
                                  counted(self.triangle_count(), "triangle", "triangles") + ">";
             })
        .def("__enter__", [](const typed::triangle_set& self) { return self; })
        .def("__exit__", [](TriangleSet& self, py::args) { self.release(); });

    define_add_triangle_set(body);
    // Indexing and iteration both hand out new handles on each use, so body[0] is body[0] is false
    // in Python even though both refer to the same set. Iteration runs over a list made at its
    // start, so adding sets inside the loop does not lengthen it.
    body.def("__getitem__", &sets_at, py::arg("index"),
             "The triangle set at `index` (from 0 in the order added; negative from the end), or "
             "a list of the sets a slice names; IndexError past either end.")
        .def(
            "__iter__", [](MeshBody& self) { return py::iter(all_sets(self)); },
            "Every triangle set, in order.")
        .def_property_readonly("triangle_sets", &all_sets, "Every triangle set, in order.")
        .def_property_readonly(
            "vertex_count", [](MeshBody& self) { return totals_of(self).vertices; },
            "The vertices of every triangle set, counted together.")
        .def_property_readonly(
            "triangle_count", [](MeshBody& self) { return totals_of(self).triangles; },
            "The triangles of every triangle set, counted together.")
        .def_property_readonly("bounds", &bounds_of,
                               "(2, 3) float64: the smallest and the largest coordinate on each "
                               "axis over every set's vertices, vertices with a NaN left out; None "
                               "where there is no other vertex.")
        .def("_api_arrays", &api_arrays, py::arg("position"),
             "Diagnostic, not part of the interface: the addresses of the set's coordinate and "
             "index arrays as api_xtavi_mesh_get_triangle_set hands them out.");
}
