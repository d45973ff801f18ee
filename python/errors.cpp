// Failed outcomes as Python exceptions: the classes Error, ArgumentError and DeletedEntityError,
// and the translation of kernel_failure into them once the GIL is held.
#include "errors.h"

#include <pybind11/eval.h>

#include <cerrno>

#include "tavi_errors.h"

namespace py = pybind11;

namespace {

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
)";

// Set once at import; kept alive by the module object for as long as the module exists.
PyObject* error_class = nullptr;
PyObject* argument_error_class = nullptr;
PyObject* deleted_entity_class = nullptr;

PyObject* class_for(int error_number) {
    if (error_number == argument_error_number()) {
        return argument_error_class;
    }
    if (error_number == vortavids_api_errmod.message_code(TAVI_API_ENTITY_DELETED)) {
        return deleted_entity_class;
    }
    return error_class;
}

void raise_python(const kernel_failure& failure) {
    py::object instance = py::reinterpret_borrow<py::object>(class_for(failure.error_number()))(
        failure.error_number(), failure.what());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
}

}  // namespace

void check(const outcome& result) {
    if (result.ok()) {
        return;
    }
    const error_info* info = result.get_error_info();
    throw kernel_failure(result.error_number(), info != nullptr
                                                    ? info->error_message()
                                                    : find_err_mess(result.error_number()));
}

void fail_deleted_entity() {
    const int number = vortavids_api_errmod.message_code(TAVI_API_ENTITY_DELETED);
    throw kernel_failure(number, find_err_mess(number));
}

int argument_error_number() {
    return vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR);
}

void bind_errors(py::module_& module) {
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    scope["__name__"] = module.attr("__name__");
    py::exec(exception_classes, scope);
    for (const char* name : {"Error", "ArgumentError", "DeletedEntityError"}) {
        module.attr(name) = scope[name];
    }
    error_class = scope["Error"].ptr();
    argument_error_class = scope["ArgumentError"].ptr();
    deleted_entity_class = scope["DeletedEntityError"].ptr();
    module.attr("ARGUMENT_ERROR") = argument_error_number();

    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) {
                std::rethrow_exception(thrown);
            }
        } catch (const kernel_failure& failure) {
            raise_python(failure);
        } catch (const file_failure& failure) {
            errno = failure.error_code();
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, failure.path().c_str());
        }
    });
}
