// The module's arguments besides arrays: paths (str or os.PathLike) and entity handles, one or
// many, turned into what the kernel takes.
#include "arguments.h"

namespace py = pybind11;

bool is_path(py::handle argument) {
    return py::isinstance<py::str>(argument) || py::isinstance<py::bytes>(argument) ||
           py::hasattr(argument, "__fspath__");
}

std::string path_of(py::handle argument) {
    py::module_ os = py::module_::import("os");
    std::string path = os.attr("fsencode")(os.attr("fspath")(argument)).cast<std::string>();
    // The system would take the path only up to the NUL: another file than the one named.
    if (path.find('\0') != std::string::npos) {
        throw py::value_error("embedded null byte in the path " +
                              py::repr(argument).cast<std::string>());
    }
    return path;
}

namespace {

void add_handle(entity_handles& handles, py::handle entity) {
    if (!py::isinstance<Entity>(entity)) {
        throw py::type_error("entities: expected Entity objects, found " +
                             py::str(py::type::of(entity)).cast<std::string>());
    }
    handles.objects.push_back(py::reinterpret_borrow<py::object>(entity));
    handles.handles.push_back(entity.cast<Entity*>());
}

}  // namespace

entity_handles entity_handles_of(py::handle entities) {
    entity_handles handles;
    if (py::isinstance<Entity>(entities)) {
        add_handle(handles, entities);
        return handles;
    }
    for (py::handle entity : entities) {
        add_handle(handles, entity);
    }
    return handles;
}

std::vector<ENTITY*> live_entities_of(const std::vector<Entity*>& handles) {
    std::vector<ENTITY*> entities;
    for (const Entity* handle : handles) {
        entities.push_back(handle->live_entity());
    }
    return entities;
}
