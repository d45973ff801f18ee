// The checks of a verb's files before any work starts: inputs that are regular files, and an
// output that is none of them under any name.
#include "file_arguments.h"

#include <sys/stat.h>
#if defined(_WIN32)
#include <windows.h>
#endif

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
#if defined(_WIN32)
    if (S_ISCHR(mode)) {
        return "a device";
    }
#else
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
#endif
    return "not a file";
}

// Which file a name leads to, whatever the name: the same for two names of one file.
struct FileIdentity {
    unsigned long long volume = 0;
    unsigned long long index = 0;
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && index == other.index;
    }
};

#if defined(_WIN32)
// Windows gives no inode in stat; the volume's serial number and the file's index tell instead.
bool identity_of(const std::string& path, FileIdentity& identity) {
    const HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    identity.volume = information.dwVolumeSerialNumber;
    identity.index = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                     information.nFileIndexLow;
    return known;
}
#else
bool identity_of(const std::string& path, FileIdentity& identity) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        return false;
    }
    identity.volume = static_cast<unsigned long long>(status.st_dev);
    identity.index = static_cast<unsigned long long>(status.st_ino);
    return true;
}
#endif

void check_is_regular_file(const std::string& input) {
    struct stat status;
    if (stat(input.c_str(), &status) != 0) {
        fail_work("cannot read " + input + ": " + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        fail_usage("cannot read " + input + ": it is " + kind_of(status.st_mode) +
                   ", not a regular file");
    }
}

}  // namespace

void check_file_arguments(const std::vector<std::string>& inputs, const std::string& output) {
    FileIdentity output_identity;
    const bool output_exists = !output.empty() && identity_of(output, output_identity);
    for (const std::string& input : inputs) {
        check_is_regular_file(input);
        FileIdentity input_identity;
        if (output_exists && identity_of(input, input_identity) &&
            input_identity == output_identity) {
            fail_usage("the output " + output + " is the input " + input +
                       "; write to another file");
        }
    }
}
