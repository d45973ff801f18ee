// The parts of a job run on threads of their own at once, the caller taking the first. Build-
// internal: the mesh-file library and the tool's analysis use it; it is not installed.
#pragma once

#include <algorithm>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

namespace zemo {

// Holds every signal but the faults a thread's own work raises while threads are started (they
// inherit the mask), so that signals stay with the application's own threads.
class signals_held_for_new_threads {
  public:
    signals_held_for_new_threads() {
#if !defined(_WIN32)
        sigset_t held;
        sigfillset(&held);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
            sigdelset(&held, fault);
        }
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
#endif
    }
    ~signals_held_for_new_threads() {
#if !defined(_WIN32)
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
#endif
    }
    signals_held_for_new_threads(const signals_held_for_new_threads&) = delete;
    signals_held_for_new_threads& operator=(const signals_held_for_new_threads&) = delete;

  private:
#if !defined(_WIN32)
    sigset_t previous_;
#endif
};

// Runs work(0) .. work(parts - 1) at once, work(0) on the calling thread, and returns when all
// have ended. When the system gives fewer threads, the calling thread runs the parts left after
// its own. The exception of the lowest-numbered part that threw is rethrown once all have ended.
inline void run_parts(int parts, const std::function<void(int part)>& work) {
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(std::max(parts, 1)));
    auto run_part = [&](int part) {
        try {
            work(part);
        } catch (...) {
            failures[static_cast<std::size_t>(part)] = std::current_exception();
        }
    };
    std::vector<std::thread> started;
    {
        const signals_held_for_new_threads held;
        for (int part = 1; part < parts; ++part) {
            try {
                started.emplace_back(run_part, part);
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    run_part(0);
    for (int part = 1 + static_cast<int>(started.size()); part < parts; ++part) {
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

}  // namespace zemo
