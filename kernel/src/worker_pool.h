// The save-file layer's worker threads: a fixed set of threads that run the tasks of one job at a
// time beside the calling thread. Started on first need, resized when the setting changes, joined
// when the kernel is unloaded (on Windows, where an unloading DLL cannot join threads, started and
// joined by each job). A process forked while the pool is up starts a pool of its own in
// the child at its first job (the child has no copy of the parent's threads).
#pragma once

#include <cstddef>
#include <functional>

namespace tavi_internal {

// The threads a job is shared out to, the caller's included (tavi_file_threads).
int worker_count();

// Runs task(0) ... task(tasks - 1) on at most `threads` threads (worker_count() as the caller read
// it), the calling one included, and returns when all have finished. Tasks are handed out in
// increasing order, each as soon as a thread is free, so a task may wait for an earlier one without
// a deadlock. When a task throws, the tasks not yet begun are skipped and the first exception is
// rethrown here once the others have finished. With one thread, or when no worker can be started,
// the caller runs every task itself, in order.
void run_tasks(int threads, std::size_t tasks, const std::function<void(std::size_t)>& task);

}  // namespace tavi_internal
