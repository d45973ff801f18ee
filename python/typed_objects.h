// Python objects of any type, named in the signatures that help() and the docstrings show by the
// type they stand for ("numpy.typing.ArrayLike", "tavimesh.MeshBody"), where pybind11 would say
// "handle" or "object". They accept every object: the functions check what they take themselves.
#pragma once

#include <pybind11/pybind11.h>

namespace typed {

inline bool accept_any(PyObject*) {
    return true;
}

// Hidden as pybind11's own classes are, which it derives from.
template <typename Name>
class __attribute__((visibility("hidden"))) named : public pybind11::object {
  public:
    PYBIND11_OBJECT_DEFAULT(named, pybind11::object, accept_any)
};

#define TAVIMESH_TYPE_NAME(tag, text)                \
    struct tag {                                     \
        static constexpr const char name[] = (text); \
    }

TAVIMESH_TYPE_NAME(array_like_name, "numpy.typing.ArrayLike");
TAVIMESH_TYPE_NAME(path_name, "Union[str, bytes, os.PathLike]");
TAVIMESH_TYPE_NAME(path_or_file_name, "Union[str, bytes, os.PathLike, BinaryIO]");
TAVIMESH_TYPE_NAME(entities_name, "Union[tavimesh.Entity, Iterable[tavimesh.Entity]]");
TAVIMESH_TYPE_NAME(bodies_name, "Union[tavimesh.MeshBody, Iterable[tavimesh.MeshBody]]");
TAVIMESH_TYPE_NAME(entity_name, "tavimesh.Entity");
TAVIMESH_TYPE_NAME(entity_list_name, "list[tavimesh.Entity]");
TAVIMESH_TYPE_NAME(mesh_body_name, "tavimesh.MeshBody");
TAVIMESH_TYPE_NAME(triangle_set_name, "tavimesh.TriangleSet");
TAVIMESH_TYPE_NAME(import_result_name, "tuple[tavimesh.MeshBody, tavimesh.MeshFileReport]");
TAVIMESH_TYPE_NAME(index_name, "Union[int, slice]");
TAVIMESH_TYPE_NAME(sets_name, "Union[tavimesh.TriangleSet, list[tavimesh.TriangleSet]]");
TAVIMESH_TYPE_NAME(meshio_mesh_name, "meshio.Mesh");
TAVIMESH_TYPE_NAME(bounds_name, "Optional[numpy.ndarray]");
#undef TAVIMESH_TYPE_NAME

using array_like = named<array_like_name>;
using path = named<path_name>;
using path_or_file = named<path_or_file_name>;
using entities = named<entities_name>;
using bodies = named<bodies_name>;
using entity = named<entity_name>;
using entity_list = named<entity_list_name>;
using mesh_body = named<mesh_body_name>;
using triangle_set = named<triangle_set_name>;
using import_result = named<import_result_name>;
using index = named<index_name>;
using sets = named<sets_name>;
using meshio_mesh = named<meshio_mesh_name>;
using bounds = named<bounds_name>;

}  // namespace typed

template <typename Name>
struct pybind11::detail::handle_type_name<typed::named<Name>> {
    static constexpr auto name = const_name(Name::name);
};
