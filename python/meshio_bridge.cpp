// MeshBody.to_meshio and MeshBody.from_meshio: mesh bodies to and from meshio.Mesh triangle cells.
#include "meshio_bridge.h"

#include <pybind11/numpy.h>

#include <string>

#include "typed_objects.h"

namespace py = pybind11;

namespace {

typed::meshio_mesh to_meshio(const typed::mesh_body& body) {
    py::module_ numpy = py::module_::import("numpy");
    py::list points;
    py::list cells;
    // The number of points gathered so far, which is what the next set's indices must be moved by.
    // With sets of 4 and 3 vertices, triangle (0, 1, 2) of the second set becomes (4, 5, 6).
    long long offset = 0;
    for (py::handle set : body.attr("triangle_sets")) {
        const py::array vertices = set.attr("vertices");
        const py::array triangles = set.attr("triangles");
        // Such a set adds no points, so offset must stay as it is for the sets after it.
        if (vertices.size() == 0 || triangles.size() == 0) {
            continue;
        }
        points.append(vertices);
        // Widened to int64 before the addition, so that the moved indices cannot overflow a
        // narrower index type. The addition makes a new array and leaves the set's own alone.
        cells.append(py::make_tuple(
            "triangle", triangles.attr("astype")(numpy.attr("int64")) + py::int_(offset)));
        offset += vertices.shape(0);
    }
    // numpy.concatenate refuses an empty list, so a body without usable sets gets an empty array
    // of shape (0, 3).
    py::object all_points = points.empty() ? numpy.attr("empty")(py::make_tuple(0, 3))
                                           : numpy.attr("concatenate")(points);
    return typed::meshio_mesh(py::module_::import("meshio").attr("Mesh")(all_points, cells));
}

void require_three_dimensional(const py::array& points) {
    // An array without elements passes whatever its shape, since a mesh with no points may come as
    // shape (0,).
    if (points.size() != 0 && (points.ndim() != 2 || points.shape(1) != 3)) {
        throw py::value_error("the mesh's points are not three-dimensional: expected (N, 3)");
    }
}

py::object from_meshio(py::object mesh_body_type, py::handle mesh, bool skip_other_cells) {
    py::module_ numpy = py::module_::import("numpy");
    const py::array points = numpy.attr("asarray")(mesh.attr("points"));
    require_three_dimensional(points);
    py::list triangles;
    for (py::handle block : mesh.attr("cells")) {
        const std::string type = py::str(block.attr("type"));
        if (type == "triangle") {
            triangles.append(block.attr("data"));
        } else if (!skip_other_cells) {
            throw py::value_error("the mesh holds cells of type '" + type +
                                  "'; pass skip_other_cells=True to leave them out");
        }
    }
    // Also reached when skip_other_cells left out every block. Returning an empty body here would
    // lose the points without a word.
    if (triangles.empty() && points.size() != 0) {
        throw py::value_error("the mesh has points but no triangle cells to hold them");
    }
    // Made only after all the checks above, so a mesh they refuse leaves nothing in the model.
    py::object body = mesh_body_type();
    if (triangles.empty()) {
        return body;
    }
    try {
        // All triangle blocks index the same points, so they are joined in order without moving
        // any index.
        body.attr("add_triangle_set")(points, numpy.attr("concatenate")(triangles));
    } catch (...) {
        // The body is already in the model and would stay there after the handle is dropped, so a
        // refused set must delete it before the error goes on.
        body.attr("delete")();
        throw;
    }
    return body;
}

}  // namespace

void bind_meshio(mesh_body_class& body) {
    body.def("to_meshio", &to_meshio,
             R"(A meshio.Mesh of the body's triangle sets (a copy).

The points are the sets' vertices one after the other; each set gives one "triangle" cell block,
its indices moved by the number of points before it. Sets without arrays give nothing.)");
    body.def_static(
        "from_meshio",
        [](const typed::meshio_mesh& mesh, bool skip_other_cells) {
            // The class is looked up at call time, because the module is still being set up when
            // bind_meshio() runs.
            return typed::mesh_body(from_meshio(py::module_::import("tavimesh").attr("MeshBody"),
                                                mesh, skip_other_cells));
        },
        py::arg("mesh"), py::kw_only(), py::arg("skip_other_cells") = false,
        R"(A new mesh body with one triangle set: every point of `mesh` and its triangle cells.

Other cell types raise ValueError unless `skip_other_cells` is true.)");
}
