// The save-file layer's shared error and position texts.
#include "save_encoding.h"

#include <cerrno>
#include <charconv>
#include <new>

#include "tavi_errors.h"

namespace tavi_internal {

// Reads errno while building the text, so a caller must raise before another library call can
// overwrite it.
void raise_io(const std::string& text) {
    sys_error_text(vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_IO),
                   text + ": " + std::strerror(errno));
}

std::unique_ptr<char[]> save_buffer(std::size_t size, const char* what) {
    try {
        return std::unique_ptr<char[]>(new char[size]);
    } catch (const std::bad_alloc&) {
        sys_error_text(vortavids_kernel_errmod.message_code(TAVI_NO_STORAGE),
                       "no storage for " + std::to_string(size) + " bytes asked for by " + what);
    }
}

std::string byte_position(long long offset) {
    char text[32] = "byte ";
    // The digits follow the five characters of "byte ", and the 27 left hold the longest long long
    // (20 characters with its sign), so to_chars cannot run out of room. Offset 1024 gives "byte
    // 1024".
    char* const end = std::to_chars(text + 5, text + sizeof(text), offset).ptr;
    return std::string(text, static_cast<std::size_t>(end - text));
}

}  // namespace tavi_internal
