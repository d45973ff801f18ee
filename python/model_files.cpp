// save and restore: models to and from paths and binary file objects, in either encoding, with the
// GIL released while the kernel reads or writes.
#include "model_files.h"

#include <pybind11/eval.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ZEMOMeshFiles.h"
#include "arguments.h"
#include "entities.h"
#include "errors.h"
#include "kernel_lock.h"
#include "tavi_list.h"
#include "tavi_model.h"
#include "typed_objects.h"

namespace py = pybind11;

namespace {

// The kernel's text_mode argument.
int text_mode_of(const std::string& encoding) {
    if (encoding == "binary") {
        return 0;
    }
    if (encoding == "text") {
        return 1;
    }
    throw py::value_error("encoding: expected 'binary' or 'text', found '" + encoding + "'");
}

void require_binary_file(py::handle file, const char* method) {
    if (!py::hasattr(file, method)) {
        throw py::type_error(std::string("expected a path or a binary file object with ") + method +
                             "()");
    }
    if (py::isinstance(file, py::module_::import("io").attr("TextIOBase"))) {
        throw py::type_error("expected a binary file object, found a text one");
    }
}

ENTITY_LIST list_of(const std::vector<Entity*>& handles) {
    ENTITY_LIST list;
    for (ENTITY* entity : live_entities_of(handles)) {
        list.add(entity);
    }
    return list;
}

struct closing_file {
    FILE* file;
    ~closing_file() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

void save_to_path(const std::string& path, const std::vector<Entity*>& handles, int text_mode) {
    py::gil_scoped_release unlocked;
    kernel_lock lock;
    const ENTITY_LIST list = list_of(handles);
    naming_file_errors(path, [&] {
        meshfiles::OutputFile file(path);
        errno = 0;
        const outcome saved = api_save_entities(file.stream(), text_mode, list);
        const int write_error = errno;
        if (!saved.ok() && std::ferror(file.stream())) {
            // The file failed, not the entities: an OSError naming it, as for any file.
            throw file_failure(write_error != 0 ? write_error : EIO, path,
                               "cannot write " + path + ": " + failure_message(saved));
        }
        check(saved);
        file.commit();
    });
}

[[noreturn]] void fail_writing(const char* what) {
    PyErr_Format(PyExc_OSError, "the file object's write() %s; the save is incomplete", what);
    throw py::error_already_set();
}

void write_all(py::handle file, const char* buffer, std::size_t size) {
    py::memoryview bytes = py::memoryview::from_memory(buffer, static_cast<py::ssize_t>(size));
    std::size_t written = 0;
    while (written < size) {
        py::object count = file.attr("write")(bytes[py::slice(written, size, 1)]);
        if (count.is_none()) {
            fail_writing("wrote nothing (a non-blocking stream?)");
        }
        const auto wrote = count.cast<long long>();
        if (wrote <= 0 || static_cast<unsigned long long>(wrote) > size - written) {
            fail_writing(wrote == 0 ? "wrote nothing" : "returned an impossible count");
        }
        written += static_cast<std::size_t>(wrote);
    }
}

// The save in memory, written to the file object once the GIL is held again.
void save_to_file_object(py::handle file, const std::vector<Entity*>& handles, int text_mode) {
    char* buffer = nullptr;
    std::size_t size = 0;
    struct freeing_buffer {
        char*& buffer;
        ~freeing_buffer() { std::free(buffer); }
    } owner{buffer};
    {
        py::gil_scoped_release unlocked;
        kernel_lock lock;
        const ENTITY_LIST list = list_of(handles);
        FILE* memory = open_memstream(&buffer, &size);
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        const outcome saved = api_save_entities(memory, text_mode, list);
        std::fclose(memory);
        check(saved);
    }
    write_all(file, buffer, size);
}

// Restores from an open stream, without the GIL; the entities made, in file order. The caller
// holds the kernel lock.
std::vector<ENTITY*> restore_from(FILE* stream, int text_mode) {
    py::gil_scoped_release unlocked;
    ENTITY_LIST restored;
    check(api_restore_entities(stream, text_mode, restored));
    std::vector<ENTITY*> entities;
    for (int i = 0; i < restored.count(); ++i) {
        entities.push_back(restored[i]);
    }
    return entities;
}

// Handles on the entities just made, made under the kernel lock that made them: another thread's
// undo may not free an entity before its handle is registered.
py::list handles_of(const std::vector<ENTITY*>& entities) {
    py::list handles;
    for (ENTITY* entity : entities) {
        handles.append(handle_of(entity));
    }
    return handles;
}

// Under the kernel lock that restored them: takes the restore back, so that a call that fails after
// it leaves no entity in the model that nobody holds.
void undo_restore() {
    int undone = 0;
    api_undo(1, undone);
}

py::list restore_from_path(const std::string& path, int text_mode) {
    closing_file file{nullptr};
    int open_error = 0;
    {
        // Opening a FIFO waits for its writer.
        py::gil_scoped_release unlocked;
        file.file = std::fopen(path.c_str(), "rb");
        open_error = errno;
    }
    if (file.file == nullptr) {
        throw file_failure(open_error, path,
                           "cannot read " + path + ": " + std::strerror(open_error));
    }
    kernel_lock lock;
    const std::vector<ENTITY*> made = restore_from(file.file, text_mode);
    try {
        return handles_of(made);
    } catch (...) {
        undo_restore();
        throw;
    }
}

// What a file object's read() gave, as bytes: bytes as they are, a bytearray or a memoryview
// copied.
py::bytes bytes_of(const py::object& read) {
    if (py::isinstance<py::bytes>(read)) {
        return py::reinterpret_borrow<py::bytes>(read);
    }
    PyObject* copied = PyBytes_FromObject(read.ptr());
    if (copied == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::bytes>(copied);
}

// The file object's position from tell(), refused before anything is restored when the position
// after the save could not be handed to seek().
long long start_position(py::handle file) {
    const long long start = PyLong_AsLongLong(file.attr("tell")().ptr());
    if (start == -1 && PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }
    if (start < 0) {
        throw py::value_error("the file object's tell() gave a negative position");
    }
    return start;
}

py::list restore_from_file_object(py::handle file, int text_mode) {
    const bool seekable = py::hasattr(file, "seekable") && file.attr("seekable")().cast<bool>();
    const long long start = seekable ? start_position(file) : -1;
    const py::bytes data = bytes_of(file.attr("read")());
    const std::string_view bytes = data;
    if (seekable && static_cast<unsigned long long>(LLONG_MAX - start) < bytes.size()) {
        throw py::value_error("the file object's tell() gave a position too large to seek past");
    }
    closing_file memory{fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb")};
    if (memory.file == nullptr) {
        throw std::bad_alloc();
    }
    kernel_lock lock;
    const std::vector<ENTITY*> made = restore_from(memory.file, text_mode);
    try {
        py::list handles = handles_of(made);
        if (seekable) {
            file.attr("seek")(start + std::ftell(memory.file));
        }
        return handles;
    } catch (...) {
        undo_restore();
        throw;
    }
}

void save(const typed::path_or_file& target, const typed::entities& entities,
          const std::string& encoding) {
    const int text_mode = text_mode_of(encoding);
    const entity_handles handles = entity_handles_of(entities);
    if (is_path(target)) {
        save_to_path(path_of(target), handles.handles, text_mode);
        return;
    }
    require_binary_file(target, "write");
    save_to_file_object(target, handles.handles, text_mode);
}

typed::entity_list restore(const typed::path_or_file& source, const std::string& encoding) {
    const int text_mode = text_mode_of(encoding);
    if (is_path(source)) {
        return typed::entity_list(restore_from_path(path_of(source), text_mode));
    }
    require_binary_file(source, "read");
    return typed::entity_list(restore_from_file_object(source, text_mode));
}

// The entity as pickle rebuilds it: its save in the binary encoding, which every coordinate
// survives bit for bit, restored into a new entity of the model (with every entity it refers to).
py::tuple reduce_entity(const typed::entity& entity) {
    py::object stream = py::module_::import("io").attr("BytesIO")();
    save(typed::path_or_file(stream), typed::entities(entity), "binary");
    return py::make_tuple(py::module_::import("tavimesh").attr("_from_saved"),
                          py::make_tuple(stream.attr("getvalue")()));
}

// Defined in Python so that pickle can name it (it pickles functions by module and name).
const char* const unpickler = R"(
def _from_saved(saved):
    """Used by pickle: the first entity restored from a binary save."""
    import io

    restored = restore(io.BytesIO(saved))
    if not restored:
        raise ValueError("the save holds no entity")
    return restored[0]
)";

}  // namespace

void bind_model_files(py::module_& module) {
    py::object entity_class = module.attr("Entity");
    py::setattr(
        entity_class, "__reduce__",
        py::cpp_function(&reduce_entity, py::name("__reduce__"), py::is_method(entity_class),
                         "Pickles the entity as its binary save: unpickling (and "
                         "copy.deepcopy) restores a new entity with the same content."));

    module.def(
        "save", &save, py::arg("target"), py::arg("entities"), py::kw_only(),
        py::arg("encoding") = "binary",
        R"(Saves entities, and every entity they refer to, to a model file (api_save_entities).

`target`: a path, or a binary file object with write(). `entities`: one Entity or an iterable of
them. `encoding`: 'binary' or 'text'. A path is replaced only once the new file is complete.)");
    module.def("restore", &restore, py::arg("source"), py::kw_only(),
               py::arg("encoding") = "binary",
               R"(Restores a model file written by save() (api_restore_entities).

Returns every entity made, in file order: a MeshBody for each mesh body, an Entity otherwise. A
file that is cut short or malformed raises Error and leaves the model as it was. A file object is
left just after the save it held.)");
    py::exec(unpickler, module.attr("__dict__"));
}
