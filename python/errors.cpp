// Failed outcomes as Python exceptions: the classes Error, ArgumentError and DeletedEntityError,
// and the translation of kernel_failure into them once the GIL is held.
#include "errors.h"

#include <pybind11/eval.h>

#include "tavi_errors.h"

namespace py = pybind11;

namespace {

// Python source that bind_errors() runs once. _mesh_file_error lets OSError choose the class:
// errno 2 (ENOENT) gives FileNotFoundError, so the result is a class derived from both
// MeshFileError and FileNotFoundError. Each such class is made once and kept in _kinds, the
// default argument that all calls share. An errno of None, or one without a class of its own,
// gives plain MeshFileError.
const char* const exception_classes = R"(
class Error(Exception):
    """A failed call into the mesh library or the kernel.

    ``error_number`` is the kernel's error number; ``message`` says what went wrong and where.
    """

    def __init__(self, error_number, message):
        super().__init__(error_number, message)
        self.error_number = error_number
        self.message = message

    def __str__(self):
        return f"error {self.error_number}: {self.message}"


class ArgumentError(Error, ValueError):
    """The kernel refused an argument; nothing was made or changed."""


class DeletedEntityError(Error):
    """The entity has been deleted from the model (or its making was undone)."""


class MeshFileError(OSError):
    """A file that could not be read or written, or whose content was refused.

    ``errno`` is the system's error number, or None where the content was refused; ``filename``
    is the file as given. A missing file is also a FileNotFoundError, a refused permission a
    PermissionError, and so on for every errno Python has a class for.
    """

    def __str__(self):
        return str(self.strerror)


def _mesh_file_error(error_number, message, filename, _kinds={}):
    """The MeshFileError for a failure: of the class that is also Python's for its errno."""
    kind = type(OSError(error_number, message)) if error_number else OSError
    if kind is OSError:
        return MeshFileError(error_number, message, filename)
    if kind not in _kinds:
        _kinds[kind] = type("MeshFileError", (MeshFileError, kind), {"__module__": __name__})
    return _kinds[kind](error_number, message, filename)
)";

// Set once at import; kept alive by the module object for as long as the module exists.
PyObject* error_class = nullptr;
PyObject* argument_error_class = nullptr;
PyObject* deleted_entity_class = nullptr;
// A Python function, not a class: it is called with the errno or None, the message and the file
// name, and returns the finished exception.
PyObject* mesh_file_error_of = nullptr;

// Returns a borrowed pointer. Only two numbers have a class of their own; every other kernel error
// is raised as plain Error, with its number still readable in error_number.
PyObject* class_for(int error_number) {
    if (error_number == argument_error_number()) {
        return argument_error_class;
    }
    if (error_number == vortavids_api_errmod.message_code(TAVI_API_ENTITY_DELETED)) {
        return deleted_entity_class;
    }
    return error_class;
}

// Needs the GIL, and bind_errors() must have run, since the class pointers are null until then.
// PyErr_SetObject takes its own references, so the instance may go at the end of the function.
void raise_python(const kernel_failure& failure) {
    py::object instance = py::reinterpret_borrow<py::object>(class_for(failure.error_number()))(
        failure.error_number(), failure.what());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
}

void raise_python(const file_failure& failure) {
    // 0 means that no system call failed; it becomes None, which Python code sees as errno and
    // which keeps _mesh_file_error from looking for a class.
    const py::object error_number =
        failure.error_code() != 0 ? py::object(py::int_(failure.error_code())) : py::none();
    // The path holds the bytes that os.fsencode gave in path_of(), which need not be valid UTF-8.
    // Going through bytes and os.fsdecode reverses that step, where a direct conversion to str
    // could fail and hide the real error.
    const py::bytes path(failure.path());
    py::object instance = py::reinterpret_borrow<py::object>(mesh_file_error_of)(
        error_number, failure.what(), py::module_::import("os").attr("fsdecode")(path));
    // The type is read from the instance because _mesh_file_error may have chosen a combined
    // class.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
}

}  // namespace

std::string failure_message(const outcome& result) {
    const error_info* info = result.get_error_info();
    // An outcome may carry no error information; the kernel's general text for the number then
    // stands in.
    return info != nullptr ? info->error_message() : find_err_mess(result.error_number());
}

void check(const outcome& result) {
    if (!result.ok()) {
        throw kernel_failure(result.error_number(), failure_message(result));
    }
}

void fail_deleted_entity() {
    const int number = vortavids_api_errmod.message_code(TAVI_API_ENTITY_DELETED);
    throw kernel_failure(number, find_err_mess(number));
}

int argument_error_number() {
    return vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR);
}

void fail_argument(const std::string& message) {
    throw kernel_failure(argument_error_number(), message);
}

void raise_handled_exception() {
    try {
        // Throws the current exception again to sort it by type. Without an exception being
        // handled, this would end the process.
        throw;
    } catch (py::error_already_set& error) {
        // Already a Python exception: it is put back as it was, with its type and traceback.
        error.restore();
        return;
    } catch (...) {
        // The module's local translators go first, then those shared by all pybind11 modules,
        // which include the one registered in bind_errors(). The first that handles the exception
        // sets the Python error and ends the search.
        if (py::detail::apply_exception_translators(
                py::detail::get_local_internals().registered_exception_translators) ||
            py::detail::apply_exception_translators(
                py::detail::get_internals().registered_exception_translators)) {
            return;
        }
        // The caller will report failure to Python, which requires an error to be set, so this one
        // covers exceptions that no translator knows.
        PyErr_SetString(PyExc_SystemError, "an exception escaped every exception translator");
    }
}

void bind_errors(py::module_& module) {
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    // Class statements take __module__ from this name, so the exceptions show up under the module
    // and not under builtins.
    scope["__name__"] = module.attr("__name__");
    py::exec(exception_classes, scope);
    for (const char* name : {"Error", "ArgumentError", "DeletedEntityError", "MeshFileError"}) {
        module.attr(name) = scope[name];
    }
    // These pointers hold no reference of their own. The attributes set in the loop above keep the
    // classes alive once scope is gone.
    error_class = scope["Error"].ptr();
    argument_error_class = scope["ArgumentError"].ptr();
    deleted_entity_class = scope["DeletedEntityError"].ptr();
    // Not part of the module's interface: held here for as long as the process runs.
    mesh_file_error_of = py::object(scope["_mesh_file_error"]).release().ptr();
    module.attr("ARGUMENT_ERROR") = argument_error_number();

    // Catches two types only. Anything else leaves the lambda as an exception, which is how
    // pybind11 knows to try the next translator.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) {
                std::rethrow_exception(thrown);
            }
        } catch (const kernel_failure& failure) {
            raise_python(failure);
        } catch (const file_failure& failure) {
            raise_python(failure);
        }
    });
}
