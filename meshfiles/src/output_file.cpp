// OutputFile: a file written beside its destination, unnamed where the file system allows, and
// put in its place whole by commit(); named temporaries are tracked so a signal can remove them.
#include "ZEMOOutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

namespace meshfiles {

namespace {

// Named temporaries not yet committed, kept where a signal handler may read them: fixed storage,
// no allocation. Only the fallback for file systems without unnamed files uses them.
constexpr int kMaxPending = 32;
constexpr std::size_t kMaxPath = 4096;
char pending_paths[kMaxPending][kMaxPath];
std::atomic<bool> pending_used[kMaxPending];

int remember_pending(const std::string& path) {
    if (path.size() >= kMaxPath) {
        return -1;
    }
    for (int slot = 0; slot < kMaxPending; ++slot) {
        if (!pending_used[slot].load()) {
            std::memcpy(pending_paths[slot], path.c_str(), path.size() + 1);
            pending_used[slot].store(true);
            return slot;
        }
    }
    return -1;
}

void forget_pending(int slot) {
    if (slot >= 0) {
        pending_used[slot].store(false);
    }
}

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

[[noreturn]] void fail(const std::string& destination, const std::string& reason,
                       int error_code = 0) {
    throw file_error("cannot write " + destination + ": " + reason, error_code);
}

[[noreturn]] void fail_errno(const std::string& destination) {
    const int error = errno;
    fail(destination, std::strerror(error), error);
}

// The file a chain of symbolic links ends at, which may not exist yet.
std::string link_target(const std::string& destination) {
    std::string path = destination;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return path;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            fail_errno(destination);
        }
        target.resize(static_cast<std::size_t>(length));
        path = target.front() == '/' ? target : directory_of(path) + "/" + target;
    }
    fail(destination, "too many levels of symbolic links");
}

std::string random_suffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix(8, 'a');
    for (char& letter : suffix) {
        letter = letters[generator() % (sizeof letters - 1)];
    }
    return suffix;
}

constexpr char kTemporaryInfix[] = ".partial-";
// The suffixes of the two kinds of temporary: a name linked to the unnamed file for the moment of
// the rename, and the named fallback that mkstemp makes.
constexpr std::size_t kLinkedSuffix = 8;
constexpr std::size_t kNamedSuffix = 6;
// How long a named fallback must have been still before it counts as abandoned: such a file
// exists for a moment before its writer takes the lock.
constexpr time_t kNamedQuietSeconds = 10;

std::string temporary_name_for(const std::string& target) {
    return directory_of(target) + "/." + base_name_of(target) + kTemporaryInfix + random_suffix();
}

// The length of the suffix when `name` is a temporary of the file `base`, else 0.
std::size_t temporary_suffix_of(const char* name, const std::string& base) {
    const std::string prefix = "." + base + kTemporaryInfix;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) {
        return 0;
    }
    const char* suffix = name + prefix.size();
    std::size_t length = 0;
    while (std::isalnum(static_cast<unsigned char>(suffix[length])) != 0) {
        ++length;
    }
    const bool known = length == kLinkedSuffix || length == kNamedSuffix;
    return suffix[length] == '\0' && known ? length : 0;
}

// Every writer holds a lock on its temporary from the moment it opens it until the file is in
// place or gone, and the system gives the lock up when the writer dies, SIGKILL included: a
// temporary whose lock is free was left by a writer that is gone.
void remove_if_abandoned(int directory, const char* name, std::size_t suffix) {
    const int descriptor = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return;
    }
    struct stat opened;
    struct stat named;
    const bool abandoned =
        fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) &&
        flock(descriptor, LOCK_EX | LOCK_NB) == 0 &&
        (suffix == kLinkedSuffix || opened.st_mtime + kNamedQuietSeconds < std::time(nullptr)) &&
        fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    if (abandoned) {
        unlinkat(directory, name, 0);
    }
    close(descriptor);
}

// Removes what writers of `target` that were killed left beside it. Only a best effort: what
// cannot be read or removed stays, and the write goes on.
void remove_abandoned_temporaries(const std::string& target) {
    DIR* directory = opendir(directory_of(target).c_str());
    if (directory == nullptr) {
        return;
    }
    const std::string base = base_name_of(target);
    while (const dirent* entry = readdir(directory)) {
        const std::size_t suffix = temporary_suffix_of(entry->d_name, base);
        if (suffix != 0) {
            remove_if_abandoned(dirfd(directory), entry->d_name, suffix);
        }
    }
    closedir(directory);
}

// Whether open() refused O_TMPFILE because the file system (or kernel) does not have it, rather
// than for a reason that a named file would meet as well.
bool unnamed_files_unsupported(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Links the unnamed file open as `descriptor` to `name`; false with errno set when it cannot.
bool link_unnamed(int descriptor, const std::string& name) {
    const std::string proc_path = "/proc/self/fd/" + std::to_string(descriptor);
    if (linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != ENOENT) {
        return false;
    }
    // Without /proc, AT_EMPTY_PATH names the descriptor itself (it needs a privilege).
    return linkat(descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

// Asks the system, every few milliseconds until it is destroyed, to start writing the dirty pages
// of the file open as `descriptor` to the disk, without waiting for them. Without it the pages
// stay in memory until commit()'s fsync, which then waits for the disk to take all of them, after
// the writer has finished; with it the disk takes most of them while the writer is still at work.
// The file's content and the sync that makes it durable are the same either way.
class OutputFile::Writeback {
  public:
    explicit Writeback(int descriptor) : descriptor_(descriptor), kicker_([this] { run(); }) {}
    ~Writeback() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        kicker_.join();
    }
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;

  private:
    static constexpr std::chrono::milliseconds kInterval{10};

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, kInterval, [this] { return stopping_; })) {
            lock.unlock();
            // Only a request: a failure here is met again, and reported, by commit()'s fsync.
            sync_file_range(descriptor_, 0, 0, SYNC_FILE_RANGE_WRITE);
            lock.lock();
        }
    }

    const int descriptor_;
    std::mutex mutex_;  // guards stopping_
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread kicker_;
};

void OutputFile::StopWriteback::operator()(Writeback* writeback) const noexcept {
    delete writeback;
}

// Without a thread the file is written all the same, its pages left to commit()'s sync.
void OutputFile::start_writeback() noexcept {
    try {
        writeback_.reset(new Writeback(fileno(stream_)));
    } catch (const std::exception&) {
        writeback_.reset();
    }
}

OutputFile::OutputFile(const std::string& destination) : destination_(destination) {
    if (destination.empty() || destination.back() == '/') {
        fail(destination, "not a file name");
    }
    target_ = link_target(destination);
    struct stat status;
    if (stat(target_.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            fail(destination, "it is a directory", EISDIR);
        }
        if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
            straight_ = true;
            stream_ = std::fopen(target_.c_str(), "wb");
            if (stream_ == nullptr) {
                fail_errno(destination);
            }
            return;
        }
        if (!S_ISREG(status.st_mode)) {
            fail(destination, "it is not a regular file, a FIFO or a character device");
        }
        mode_ = static_cast<int>(status.st_mode & 07777);
    } else if (errno != ENOENT) {
        fail_errno(destination);
    }
    remove_abandoned_temporaries(target_);
    open_temporary(directory_of(target_));
}

void OutputFile::open_temporary(const std::string& directory) {
    int descriptor = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        if (!unnamed_files_unsupported(errno)) {
            fail_errno(destination_);
        }
        std::string pattern = directory + "/." + base_name_of(target_) + ".partial-XXXXXX";
        pending_slot_ = remember_pending(pattern);
        if (pending_slot_ < 0) {
            fail(destination_, "too many outputs open at once");
        }
        // The slot holds the pattern until mkstemp has filled it in; a signal in between finds a
        // name that does not exist.
        descriptor = mkstemp(pending_paths[pending_slot_]);
        if (descriptor < 0) {
            const int error = errno;
            forget_pending(pending_slot_);
            errno = error;
            fail_errno(destination_);
        }
        temporary_ = pending_paths[pending_slot_];
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, 0666 & ~mask);
    }
    // Marks the temporary as in use; without locks on this file system nothing is ever taken
    // for abandoned either.
    flock(descriptor, LOCK_EX);
    if (mode_ >= 0) {
        fchmod(descriptor, static_cast<mode_t>(mode_));
    }
    stream_ = fdopen(descriptor, "wb");
    if (stream_ == nullptr) {
        const int error = errno;
        close(descriptor);
        abandon();
        errno = error;
        fail_errno(destination_);
    }
    start_writeback();
}

OutputFile::~OutputFile() {
    abandon();
}

void OutputFile::commit() {
    if (stream_ == nullptr) {
        fail(destination_, "the output was already committed");
    }
    std::FILE* stream = stream_;
    bool written = std::fflush(stream) == 0 && !std::ferror(stream);
    writeback_.reset();
    int error = errno;
    if (written && !straight_ && fsync(fileno(stream)) != 0) {
        written = false;
        error = errno;
    }
    bool in_place = false;
    if (written && !straight_ && temporary_.empty()) {
        // A new file is linked in under its name at once. linkat never replaces a file, so one
        // that exists (or has appeared since) gets the unnamed file under a fresh name, renamed
        // over it.
        in_place = link_unnamed(fileno(stream), target_);
        error = errno;
        written = in_place || error == EEXIST;
    }
    if (written && !straight_ && temporary_.empty() && !in_place) {
        std::string name;
        do {
            name = temporary_name_for(target_);
            pending_slot_ = remember_pending(name);
            written = link_unnamed(fileno(stream), name);
            error = errno;
            if (!written) {
                forget_pending(pending_slot_);
                pending_slot_ = -1;
            }
        } while (!written && error == EEXIST);
        if (written) {
            temporary_ = name;
        }
    }
    // A named temporary keeps its lock until the rename, through a second descriptor of the same
    // open file, so that no other writer takes it for abandoned.
    const bool renames = written && !straight_ && !in_place;
    const int lock = renames ? dup(fileno(stream)) : -1;
    if (renames && lock < 0) {
        written = false;
        error = errno;
    }
    stream_ = nullptr;
    if (std::fclose(stream) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && renames && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (lock >= 0) {
        close(lock);
    }
    if (!written) {
        abandon();
        errno = error;
        fail_errno(destination_);
    }
    forget_pending(pending_slot_);
    pending_slot_ = -1;
    temporary_.clear();
}

void OutputFile::abandon() noexcept {
    writeback_.reset();
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
    forget_pending(pending_slot_);
    pending_slot_ = -1;
}

void OutputFile::remove_pending_temporaries() noexcept {
    for (int slot = 0; slot < kMaxPending; ++slot) {
        if (pending_used[slot].load()) {
            unlink(pending_paths[slot]);
        }
    }
}

}  // namespace meshfiles
