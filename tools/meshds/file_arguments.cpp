// The checks of a verb's files before any work starts: inputs that are regular files, and an
// output that is none of them under any name.
#include "file_arguments.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tool_error.h"

namespace {

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a file";
}

struct stat input_status(const std::string& input) {
    struct stat status;
    if (stat(input.c_str(), &status) != 0) {
        fail_work("cannot read " + input + ": " + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        fail_usage("cannot read " + input + ": it is " + kind_of(status.st_mode) +
                   ", not a regular file");
    }
    return status;
}

}  // namespace

void check_file_arguments(const std::vector<std::string>& inputs, const std::string& output) {
    struct stat output_status;
    const bool output_exists = !output.empty() && stat(output.c_str(), &output_status) == 0;
    for (const std::string& input : inputs) {
        const struct stat status = input_status(input);
        if (output_exists && status.st_dev == output_status.st_dev &&
            status.st_ino == output_status.st_ino) {
            fail_usage("the output " + output + " is the input " + input +
                       "; write to another file");
        }
    }
}
