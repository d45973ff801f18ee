// OutputFile on Windows: a named temporary beside the destination, marked for deletion while it is
// written so that the system removes it whatever ends the process, and renamed over the
// destination in one step by commit().
#include "ZEMOOutputFile.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

namespace meshfiles {

namespace {

[[noreturn]] void fail(const std::string& destination, const std::string& reason) {
    throw file_error("cannot write " + destination + ": " + reason);
}

// The system's message for `error`, without its line end.
std::string message_of(DWORD error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "";
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "system error " + std::to_string(error) : message;
}

[[noreturn]] void fail_with(const std::string& destination, DWORD error) {
    fail(destination, message_of(error));
}

// A name given by the caller is read in the process's code page, as the C runtime's fopen reads
// it; the target's name, which may come from the file system, is kept in UTF-8.
std::wstring wide(const std::string& name, UINT code_page) {
    const int size = static_cast<int>(name.size());
    const int length = MultiByteToWideChar(code_page, 0, name.data(), size, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, name.data(), size, result.data(), length);
    return result;
}

std::string utf8(const std::wstring& name) {
    const int size = static_cast<int>(name.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, name.data(), size, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name.data(), size, result.data(), length, nullptr, nullptr);
    return result;
}

// Where the file's own name begins: after the last separator or drive.
std::size_t base_name_start(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"/\\:");
    return separator == std::wstring::npos ? 0 : separator + 1;
}

// The names of the temporaries of `target` begin with this: ".NAME.partial-".
std::wstring temporary_prefix_of(const std::wstring& target) {
    const std::size_t start = base_name_start(target);
    return target.substr(0, start) + L"." + target.substr(start) + L".partial-";
}

std::wstring random_suffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const wchar_t letters[] =
        L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::wstring suffix(8, L'a');
    for (wchar_t& letter : suffix) {
        letter = letters[generator() % (sizeof letters / sizeof letters[0] - 1)];
    }
    return suffix;
}

// The temporaries of `target` that writers killed in the instant between a temporary's last write
// and its rename left behind. A writer that still runs holds its temporary open without sharing
// the right to delete it, so only abandoned ones go.
void remove_abandoned_temporaries(const std::wstring& target) {
    const std::wstring prefix = temporary_prefix_of(target);
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::wstring directory = target.substr(0, base_name_start(target));
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            DeleteFileW((directory + found.cFileName).c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Marks the open file for deletion when its last handle closes, or clears the mark.
bool mark_for_deletion(HANDLE file, bool marked) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = marked ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Renames the open file to `target`, replacing a file of that name in the same step.
bool rename_over(HANDLE file, const std::wstring& target) {
    const DWORD full_length = GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
    if (full_length == 0) {
        return false;
    }
    std::wstring full(full_length, L'\0');
    full.resize(GetFullPathNameW(target.c_str(), full_length, full.data(), nullptr));
    const std::size_t name_bytes = full.size() * sizeof(wchar_t);
    std::vector<unsigned char> storage(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(full.begin(), full.end(), rename->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                      static_cast<DWORD>(storage.size())) != 0;
}

// Whether `path` names a named pipe. Such a name is never opened to look at it: opening a pipe
// connects to it, and would take the one instance that the writer needs.
bool is_pipe_name(const std::wstring& path) {
    for (const wchar_t* prefix : {L"\\\\.\\pipe\\", L"\\\\?\\pipe\\"}) {
        const std::size_t length = std::wcslen(prefix);
        if (path.size() > length && _wcsnicmp(path.c_str(), prefix, length) == 0) {
            return true;
        }
    }
    return false;
}

// Opens a pipe or a device to write to it straight.
std::FILE* open_straight(const std::string& destination) {
    std::FILE* stream = std::fopen(destination.c_str(), "wb");
    if (stream == nullptr) {
        fail(destination, std::strerror(errno));
    }
    return stream;
}

// The file that a link or junction leads to, for a file that is one.
std::wstring final_path_of(HANDLE file, const std::string& destination) {
    const DWORD length = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
    if (length == 0) {
        fail_with(destination, GetLastError());
    }
    std::wstring path(length, L'\0');
    path.resize(GetFinalPathNameByHandleW(file, path.data(), length, FILE_NAME_NORMALIZED));
    return path;
}

HANDLE file_of(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

OutputFile::OutputFile(const std::string& destination) : destination_(destination) {
    if (destination.empty() || destination.back() == '/' || destination.back() == '\\') {
        fail(destination, "not a file name");
    }
    std::wstring target = wide(destination, CP_ACP);
    if (is_pipe_name(target)) {
        straight_ = true;
        stream_ = open_straight(destination);
        return;
    }
    const HANDLE existing =
        CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(existing);
        BY_HANDLE_FILE_INFORMATION information{};
        const bool known =
            type != FILE_TYPE_DISK || GetFileInformationByHandle(existing, &information);
        const DWORD error = GetLastError();
        if (known && type == FILE_TYPE_DISK &&
            (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            target = final_path_of(existing, destination);
        }
        CloseHandle(existing);
        if (!known) {
            fail_with(destination, error);
        }
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
            straight_ = true;
            stream_ = open_straight(destination);
            return;
        }
        if (type != FILE_TYPE_DISK) {
            fail(destination, "it is not a regular file, a pipe or a character device");
        }
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            fail(destination, "it is a directory");
        }
        mode_ = static_cast<int>(information.dwFileAttributes &
                                 (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
    } else {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            fail_with(destination, error);
        }
    }
    target_ = utf8(target);
    remove_abandoned_temporaries(target);
    open_temporary(target_);
}

// The temporary is opened for writing and deleting, shared with readers alone, and marked for
// deletion at once: from then on only commit() can keep it.
void OutputFile::open_temporary(const std::string& target) {
    const std::wstring prefix = temporary_prefix_of(wide(target, CP_UTF8));
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_EXISTS;
    while (file == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS) {
        file = CreateFileW((prefix + random_suffix()).c_str(), GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ, nullptr, CREATE_NEW,
                           mode_ >= 0 ? static_cast<DWORD>(mode_) : FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
    }
    if (file == INVALID_HANDLE_VALUE) {
        fail_with(destination_, error);
    }
    if (!mark_for_deletion(file, true)) {
        error = GetLastError();
        CloseHandle(file);
        fail_with(destination_, error);
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(file);
        fail(destination_, "the C runtime has no descriptor left");
    }
    stream_ = _fdopen(descriptor, "wb");
    if (stream_ == nullptr) {
        const int stream_error = errno;
        _close(descriptor);
        fail(destination_, std::strerror(stream_error));
    }
}

// Windows writes without the writeback thread: none is ever made.
void OutputFile::StopWriteback::operator()(Writeback*) const noexcept {}

OutputFile::~OutputFile() {
    abandon();
}

void OutputFile::commit() {
    if (stream_ == nullptr) {
        fail(destination_, "the output was already committed");
    }
    std::FILE* stream = stream_;
    stream_ = nullptr;
    if (std::fflush(stream) != 0 || std::ferror(stream)) {
        const int error = errno;
        std::fclose(stream);
        fail(destination_, std::strerror(error));
    }
    if (straight_) {
        if (std::fclose(stream) != 0) {
            fail(destination_, std::strerror(errno));
        }
        return;
    }
    const HANDLE file = file_of(stream);
    bool placed = FlushFileBuffers(file) && mark_for_deletion(file, false);
    DWORD error = GetLastError();
    if (placed && !rename_over(file, wide(target_, CP_UTF8))) {
        placed = false;
        error = GetLastError();
        mark_for_deletion(file, true);
    }
    std::fclose(stream);
    if (!placed) {
        fail_with(destination_, error);
    }
}

// Closing the stream closes the last handle of a temporary still marked for deletion.
void OutputFile::abandon() noexcept {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
}

// A temporary is marked for deletion until the instant of its rename, and the system deletes it
// when the process ends however it ends, so there is nothing to remove here.
void OutputFile::remove_pending_temporaries() noexcept {}

}  // namespace meshfiles
