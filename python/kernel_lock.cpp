// The one lock over the kernel, recursive, held by every call into it.
#include "kernel_lock.h"

#include <Python.h>

namespace {

// Never destroyed: references held by NumPy arrays may be given back while the interpreter shuts
// down, after this unit's statics would be gone.
std::recursive_mutex& kernel_mutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

}  // namespace

kernel_lock::kernel_lock() : hold_(kernel_mutex(), std::try_to_lock) {
    if (hold_.owns_lock()) {
        return;
    }
    if (PyGILState_Check() == 0) {
        hold_.lock();
        return;
    }
    PyThreadState* waiting = PyEval_SaveThread();
    hold_.lock();
    PyEval_RestoreThread(waiting);
}

kernel_lock::~kernel_lock() = default;
