// The one lock over the kernel. The kernel is not thread-safe, and the module releases the GIL
// while it saves, restores, imports and exports, so every call into the kernel holds this lock.
//
// Rule that keeps the lock and the GIL from deadlocking, and keeps the interpreter running while
// one thread works in the kernel: no thread waits for this lock while it holds the GIL. Taking the
// lock with the GIL held gives the GIL up for as long as the lock is busy and takes it back once
// the lock is held, so a thread that holds the lock may wait for the GIL (every thread that holds
// the GIL either gives it up in time or comes to this lock and gives it up here). That covers
// every call of the module and every capsule destructor, wherever the garbage collector runs it.
// The lock is recursive: a capsule's destructor may give a triangle-set reference back while its
// thread holds it.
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
