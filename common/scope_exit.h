// Undo on failure: a guard that runs an action when its scope ends, by return or by exception,
// unless the code that follows it succeeded and released it. Build-internal: the kernel and the
// mesh library use it; it is neither part of their APIs nor installed.
#pragma once

#include <utility>

namespace zemo {

template <typename Action>
class scope_exit {
  public:
    explicit scope_exit(Action action) : action_(std::move(action)) {}
    ~scope_exit() {
        if (armed_) {
            action_();
        }
    }
    scope_exit(const scope_exit&) = delete;
    scope_exit& operator=(const scope_exit&) = delete;

    // What followed succeeded: the action is not run.
    void release() { armed_ = false; }

  private:
    Action action_;
    bool armed_ = true;
};

template <typename Action>
scope_exit(Action) -> scope_exit<Action>;

}  // namespace zemo
