// The save-file layer's worker threads and the setting that sizes them.
#include "worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "environment_setting.h"
#include "tavi_file_threads.h"

namespace {

// More threads than this only contend for memory bandwidth and the page-fault path: the default
// is the processor count up to this.
constexpr int most_threads = 8;

std::atomic<int> chosen_threads{0};

int default_threads() {
    // Asked once: the system answers from a file, which would cost more than a small restore.
    static const int hardware =
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, most_threads);
    return static_cast<int>(tavi_internal::environment_setting(
        "TAVI_FILE_THREADS", {1, TAVI_MAX_FILE_THREADS, false}, hardware));
}

// Between the jobs of one save or restore (a few hundred microseconds apart) threads stay awake
// this long before they sleep: waking a sleeping thread costs tens of microseconds, as much as a
// job's share of work.
constexpr std::chrono::microseconds stay_awake{200};

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until `done` holds or the time to stay awake has passed; true when `done` held.
template <typename Done>
bool spin_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + stay_awake;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (done()) {
                return true;
            }
            pause_briefly();
        }
        std::this_thread::yield();
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
    }
}

// Signals are the application's, to be taken on its own threads: a file thread takes none but the
// faults its own work raises. An application that holds a signal back on its threads then holds it
// back for the process.
void leave_signals_to_the_application() {
#if !defined(_WIN32)
    sigset_t held;
    sigfillset(&held);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
        sigdelset(&held, fault);
    }
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
#endif
}

long long process_id() {
#if defined(_WIN32)
    return 0;
#else
    return static_cast<long long>(getpid());
#endif
}

class pool {
  public:
    explicit pool(int threads) : asked_(threads), owner_(process_id()) {
        for (int i = 1; i < threads; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // the system gives no more threads: the job runs on those there are
            }
        }
    }

    ~pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            stopping_posted_.store(true);
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }

    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;

    // The threads asked for, the caller's included; fewer run when the system gave fewer.
    int asked() const { return asked_; }
    bool made_by_this_process() const { return owner_ == process_id(); }

    void run(std::size_t tasks, const std::function<void(std::size_t)>& task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task_ = &task;
            tasks_ = tasks;
            next_.store(0);
            failed_.store(false);
            error_ = nullptr;
            ++generation_;
            posted_.store(generation_);
        }
        wake_.notify_all();
        take_tasks(task, tasks);
        spin_until([this] { return busy_.load() == 0; });
        std::exception_ptr error;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            left_.wait(lock, [this] { return busy_.load() == 0; });
            task_ = nullptr;
            error = error_;
            error_ = nullptr;
        }
        if (error) {
            std::rethrow_exception(error);
        }
    }

  private:
    void work() {
        leave_signals_to_the_application();
        unsigned long long seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            lock.unlock();
            spin_until([&] { return posted_.load() != seen || stopping_posted_.load(); });
            lock.lock();
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) {
                return;
            }
            seen = generation_;
            if (task_ == nullptr) {
                continue;  // woke after the job had ended
            }
            const std::function<void(std::size_t)>& task = *task_;
            const std::size_t tasks = tasks_;
            ++busy_;
            lock.unlock();
            take_tasks(task, tasks);
            lock.lock();
            if (busy_.fetch_sub(1) == 1) {
                left_.notify_all();
            }
        }
    }

    void take_tasks(const std::function<void(std::size_t)>& task, std::size_t tasks) {
        for (std::size_t i; !failed_.load() && (i = next_.fetch_add(1)) < tasks;) {
            try {
                task(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!error_) {
                    error_ = std::current_exception();
                }
                failed_.store(true);
            }
        }
    }

    const int asked_;
    const long long owner_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a job was posted, or the pool stops
    std::condition_variable left_;  // the last worker left the job
    bool stopping_ = false;
    unsigned long long generation_ = 0;
    // generation_ and stopping_ as the threads that stay awake watch them, without the lock.
    std::atomic<unsigned long long> posted_{0};
    std::atomic<bool> stopping_posted_{false};
    // The job being run; task_ is null between jobs.
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t tasks_ = 0;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
    std::atomic<int> busy_{0};  // workers inside the current job; changed under the lock
};

// One job at a time: the kernel is used by one thread at a time, but nothing breaks if two call.
std::mutex job_mutex;

#if !defined(_WIN32)
// Joined by its destructor when the kernel is unloaded.
std::unique_ptr<pool> the_pool;

pool& pool_of_size(int threads) {
    if (the_pool != nullptr && !the_pool->made_by_this_process()) {
        // A forked child: the parent's threads are not here, so their pool can be neither joined
        // nor destroyed. It is kept, unused and never freed.
        static std::vector<pool*>& parents_pools = *new std::vector<pool*>;
        parents_pools.push_back(the_pool.release());
    }
    if (the_pool == nullptr || the_pool->asked() != threads) {
        the_pool.reset();
        the_pool = std::make_unique<pool>(threads);
    }
    return *the_pool;
}
#endif

}  // namespace

namespace tavi_internal {

int worker_count() {
    const int chosen = chosen_threads.load();
    return chosen >= 1 ? chosen : default_threads();
}

void run_tasks(int threads, std::size_t tasks, const std::function<void(std::size_t)>& task) {
    if (threads <= 1 || tasks <= 1) {
        for (std::size_t i = 0; i < tasks; ++i) {
            task(i);
        }
        return;
    }
    std::lock_guard<std::mutex> lock(job_mutex);
#if defined(_WIN32)
    // A DLL cannot join threads while the system unloads it (the loader holds its lock, and at
    // process exit it has ended them already), so on Windows a job's threads end with the job.
    pool(threads).run(tasks, task);
#else
    pool_of_size(threads).run(tasks, task);
#endif
}

}  // namespace tavi_internal

void tavi_set_file_threads(int threads) {
    chosen_threads.store(std::clamp(threads, 0, TAVI_MAX_FILE_THREADS));
}

int tavi_file_threads() {
    return tavi_internal::worker_count();
}
