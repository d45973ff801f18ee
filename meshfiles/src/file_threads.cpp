// Worker threads of the mesh-file readers: the thread setting shared with the kernel's file
// threads, and running the parts of a job at once.
#include "file_threads.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

namespace meshfiles::detail {

namespace {

constexpr int kMostDefaultThreads = 8;

// The whole decimal number `text` holds, saturated; false for anything else.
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

// Holds every signal but the faults a thread's own work raises, while threads are started (they
// inherit the mask), and gives the caller its own mask back.
class SignalsHeldForNewThreads {
  public:
    SignalsHeldForNewThreads() {
#if !defined(_WIN32)
        sigset_t held;
        sigfillset(&held);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
            sigdelset(&held, fault);
        }
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
#endif
    }
    ~SignalsHeldForNewThreads() {
#if !defined(_WIN32)
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
#endif
    }
    SignalsHeldForNewThreads(const SignalsHeldForNewThreads&) = delete;
    SignalsHeldForNewThreads& operator=(const SignalsHeldForNewThreads&) = delete;

  private:
#if !defined(_WIN32)
    sigset_t previous_;
#endif
};

}  // namespace

int file_thread_count() {
    const int processors =
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMostDefaultThreads);
    const char* text = std::getenv("TAVI_FILE_THREADS");
    long long value = 0;
    if (text == nullptr || !parse_whole_number(text, value) || value < 1) {
        return processors;
    }
    return static_cast<int>(std::min<long long>(value, kMaxFileThreads));
}

void run_on_threads(int threads, const std::function<void(int part)>& work) {
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(std::max(threads, 1)));
    auto run_part = [&](int part) {
        try {
            work(part);
        } catch (...) {
            failures[static_cast<std::size_t>(part)] = std::current_exception();
        }
    };
    std::vector<std::thread> started;
    {
        const SignalsHeldForNewThreads held;
        for (int part = 1; part < threads; ++part) {
            try {
                started.emplace_back(run_part, part);
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    run_part(0);
    for (int part = 1 + static_cast<int>(started.size()); part < threads; ++part) {
        run_part(part);
    }
    for (std::thread& thread : started) {
        thread.join();
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

}  // namespace meshfiles::detail
