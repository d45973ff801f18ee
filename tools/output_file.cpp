/*
 * Writes an output under a temporary name and moves it into place only once it is complete. The
 * constructor makes the temporary file and enters its path in a fixed table; the caller writes to
 * stream() and then calls commit(), once, which closes the file, renames it and clears the table
 * entry. An object destroyed without a successful commit unlinks its temporary file. The table is
 * shared by all OutputFile objects, so that a signal handler can find the files still pending.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tool_error.h"

namespace {

// Temporary files not yet committed, kept where a signal handler may read them: fixed storage, no
// allocation. A tool run holds very few outputs at once.
constexpr int kMaxPending = 16;
// Counts the terminating zero, so the longest path kept is 4095 bytes.
constexpr int kMaxPath = 4096;
char pending_paths[kMaxPending][kMaxPath];
volatile sig_atomic_t pending_used[kMaxPending];

int remember_pending(const std::string& path) {
    if (path.size() >= static_cast<std::size_t>(kMaxPath)) {
        return -1;
    }
    for (int i = 0; i < kMaxPending; ++i) {
        if (!pending_used[i]) {
            // The path is copied before the slot is marked, because remove_pending_temporaries
            // unlinks the path of every marked slot.
            std::memcpy(pending_paths[i], path.c_str(), path.size() + 1);
            pending_used[i] = 1;
            return i;
        }
    }
    return -1;
}

void forget_pending(const std::string& path) {
    for (int i = 0; i < kMaxPending; ++i) {
        if (pending_used[i] && path == pending_paths[i]) {
            pending_used[i] = 0;
            return;
        }
    }
}

// For out/a.png this gives out, for a.png the current directory and for /a.png the root.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string system_error_text() {
    return std::strerror(errno);
}

}  // namespace

OutputFile::OutputFile(const std::string& destination)
    : destination_(destination), stream_(nullptr), committed_(false) {
    if (destination.empty() || destination.back() == '/') {
        fail_usage("'" + destination + "' is not a file name");
    }
    std::string pattern =
        directory_of(destination) + "/." + base_name_of(destination) + ".partial-XXXXXX";
    // mkstemp replaces the six X in place, so the pattern then holds the real name.
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) {
        fail_work("cannot write " + destination + ": " + system_error_text());
    }
    temporary_ = pattern;
    if (remember_pending(temporary_) < 0) {
        close(descriptor);
        unlink(temporary_.c_str());
        fail_work("cannot write " + destination + ": too many outputs open at once");
    }
    // mkstemp makes the file private; the output gets the usual permissions.
    const mode_t mask = umask(0);
    // umask can only be read by setting it, so the old mask is put back at once; a mask of 022
    // gives the file mode 0644.
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    stream_ = fdopen(descriptor, "wb");
    if (stream_ == nullptr) {
        close(descriptor);
        // A destructor does not run for an object whose constructor throws, so the cleanup is done
        // here.
        discard();
        fail_work("cannot write " + destination + ": " + system_error_text());
    }
}

OutputFile::~OutputFile() {
    if (!committed_) {
        discard();
    }
}

FILE* OutputFile::stream() {
    return stream_;
}

void OutputFile::commit() {
    FILE* stream = stream_;
    // fclose gives up the stream even when it fails, so discard must not close it again.
    stream_ = nullptr;
    std::string reason;
    // ferror also reports writes that failed earlier, which this flush may not show.
    if (std::fflush(stream) != 0 || std::ferror(stream)) {
        reason = system_error_text();
    }
    if (std::fclose(stream) != 0 && reason.empty()) {
        reason = system_error_text();
    }
    if (!reason.empty()) {
        discard();
        fail_work("cannot write " + destination_ + ": " + reason);
    }
    if (std::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        // Taken before discard, whose unlink may change errno.
        const std::string reason = system_error_text();
        discard();
        fail_work("cannot write " + destination_ + ": " + reason);
    }
    forget_pending(temporary_);
    committed_ = true;
}

void OutputFile::discard() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    unlink(temporary_.c_str());
    forget_pending(temporary_);
}

void OutputFile::remove_pending_temporaries() noexcept {
    for (int i = 0; i < kMaxPending; ++i) {
        if (pending_used[i]) {
            unlink(pending_paths[i]);
        }
    }
}

long long file_size(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        return -1;
    }
    return static_cast<long long>(status.st_size);
}
