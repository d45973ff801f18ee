// The threads that read and write the text mesh files: how many (the setting the save file's
// threads use) and a set of workers that lives for one read or write.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace meshfiles::detail {

// `requested` when it is 1 or more (at most kMaxFileThreads), else file_threads().
int threads_for(int requested);

// Threads, the caller's included, that run the tasks of one job at a time. The workers are started
// at the first job that has work for them and joined when the set is destroyed.
class ChunkWorkers {
  public:
    explicit ChunkWorkers(int threads) : threads_(threads) {}
    ~ChunkWorkers();
    ChunkWorkers(const ChunkWorkers&) = delete;
    ChunkWorkers& operator=(const ChunkWorkers&) = delete;

    int threads() const { return threads_; }

    // Runs task(0) ... task(tasks - 1), the calling thread among the others, and returns when all
    // have finished. When a task throws, the tasks not yet begun are skipped and the first
    // exception is rethrown here. With one thread the caller runs them all, in order; when no
    // worker can be started, it runs them on its own.
    void run(std::size_t tasks, std::function<void(std::size_t)> task) {
        start(tasks, std::move(task));
        wait();
    }
    // The same in two steps: start() hands the tasks to the workers and returns at once, leaving
    // the caller free for other work; wait() runs on the caller what the workers have not begun
    // and returns when all have finished (rethrowing as run() does). Every start() is followed by
    // one wait() before the next start().
    void start(std::size_t tasks, std::function<void(std::size_t)> task);
    void wait();

  private:
    void start_workers();
    void work();
    // Takes and runs tasks of the current job until none is left.
    void run_available(std::unique_lock<std::mutex>& lock);

    int threads_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable job_ready_;
    std::condition_variable job_done_;
    std::function<void(std::size_t)> task_;
    bool started_ = false;
    std::size_t tasks_ = 0;
    std::size_t next_task_ = 0;
    std::size_t running_ = 0;
    std::exception_ptr failure_;
    bool stopping_ = false;
};

}  // namespace meshfiles::detail
