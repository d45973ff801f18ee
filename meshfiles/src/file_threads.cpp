// The mesh files' threads: the number, read as the save file's is, and the workers of one read or
// write.
#include "file_threads.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include "ZEMOMeshFilesCore.h"

namespace meshfiles {

namespace {

// More threads than this only contend for memory bandwidth: the default is the processor count up
// to this.
constexpr int kMostDefaultThreads = 8;

// The number the variable holds, saturated at LLONG_MAX; false unless it is a whole decimal number.
bool parse_whole_number(const char* text, long long& value) {
    if (*text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    if (errno == ERANGE) {
        value = LLONG_MAX;
    }
    return *end == '\0';
}

// Reports, once per process, a variable that is not used as written.
void report(const char* text, const std::string& message) {
    static std::once_flag reported;
    std::call_once(reported, [&] {
        std::fprintf(stderr, "ZEMOMeshFilesCore: TAVI_FILE_THREADS=\"%s\": %s\n", text,
                     message.c_str());
    });
}

int threads_from_environment(int fallback) {
    const char* text = std::getenv("TAVI_FILE_THREADS");
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    const std::string range = "from 1 to " + std::to_string(kMaxFileThreads);
    long long value = 0;
    if (!parse_whole_number(text, value)) {
        report(text, "expected a whole number " + range + ", ignored: using the default");
        return fallback;
    }
    if (value < 1) {
        return fallback;
    }
    if (value > kMaxFileThreads) {
        report(text, "out of the range " + range + ": using " + std::to_string(kMaxFileThreads));
        return kMaxFileThreads;
    }
    return static_cast<int>(value);
}

}  // namespace

int file_threads() {
    static const int hardware =
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMostDefaultThreads);
    return threads_from_environment(hardware);
}

namespace detail {

int threads_for(int requested) {
    return requested >= 1 ? std::min(requested, kMaxFileThreads) : file_threads();
}

ChunkWorkers::~ChunkWorkers() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    job_ready_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void ChunkWorkers::start_workers() {
#if !defined(_WIN32)
    // Signals are the application's, taken on its own threads: the workers inherit a mask that
    // holds back all but the faults their own work raises.
    sigset_t held;
    sigset_t previous;
    sigfillset(&held);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
        sigdelset(&held, fault);
    }
    pthread_sigmask(SIG_SETMASK, &held, &previous);
#endif
    try {
        while (static_cast<int>(workers_.size()) + 1 < threads_) {
            workers_.emplace_back([this] { work(); });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the caller and those that started share the work.
    }
#if !defined(_WIN32)
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
}

void ChunkWorkers::start(std::size_t tasks, std::function<void(std::size_t)> task) {
    if (threads_ > 1 && tasks > 1 && workers_.empty()) {
        start_workers();
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        task_ = std::move(task);
        tasks_ = tasks;
        next_task_ = 0;
        failure_ = nullptr;
        started_ = true;
    }
    if (!workers_.empty()) {
        job_ready_.notify_all();
    }
}

void ChunkWorkers::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    run_available(lock);
    job_done_.wait(lock, [this] { return running_ == 0; });
    started_ = false;
    const std::exception_ptr failure = failure_;
    failure_ = nullptr;
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void ChunkWorkers::run_available(std::unique_lock<std::mutex>& lock) {
    while (started_ && next_task_ < tasks_) {
        const std::size_t index = next_task_++;
        ++running_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            task_(index);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !failure_) {
            failure_ = failure;
            next_task_ = tasks_;
        }
        if (--running_ == 0 && next_task_ >= tasks_) {
            job_done_.notify_all();
        }
    }
}

void ChunkWorkers::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        job_ready_.wait(lock, [this] { return stopping_ || (started_ && next_task_ < tasks_); });
        if (stopping_) {
            return;
        }
        run_available(lock);
    }
}

}  // namespace detail

}  // namespace meshfiles
