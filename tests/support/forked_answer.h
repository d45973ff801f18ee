// A question answered in a forked child: the answer travels back through a pipe and the child is
// killed rather than exited, since what the parent's threads held cannot be given back in the child
// and a leak checker that the tests run under would count it at the child's exit. POSIX only.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs `ask` in a forked child and returns its answer, or 0 when the child gave none (it could not
// be forked, or `ask` threw).
template <typename Question>
char forked_answer(Question ask) {
    int answer[2];
    if (pipe(answer) != 0) {
        return 0;
    }
    const pid_t child = fork();
    if (child == 0) {
        char said = 0;
        try {
            said = ask();
        } catch (...) {
        }
        static_cast<void>(write(answer[1], &said, 1));
        raise(SIGKILL);
    }
    close(answer[1]);
    char said = 0;
    if (child < 0 || read(answer[0], &said, 1) != 1) {
        said = 0;
    }
    close(answer[0]);
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
    }
    return said;
}
