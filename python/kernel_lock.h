// The one lock over the kernel. The kernel is not thread-safe, and the module releases the GIL
// while it saves, restores, imports and exports, so every call into the kernel holds this lock.
//
// Rule that keeps the lock and the GIL from deadlocking: a thread that holds this lock never waits
// for the GIL. Calls made with the GIL held simply take the lock; calls that release the GIL
// release it first and take the lock after (declare the gil_scoped_release before the
// kernel_lock), so the lock is given back before the GIL is taken again. The lock is recursive: a
// capsule's destructor may give a triangle-set reference back while its thread holds it.
#pragma once

#include <mutex>

class kernel_lock {
  public:
    kernel_lock();
    ~kernel_lock();
    kernel_lock(const kernel_lock&) = delete;
    kernel_lock& operator=(const kernel_lock&) = delete;

  private:
    std::unique_lock<std::recursive_mutex> hold_;
};
