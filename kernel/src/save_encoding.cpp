// The save-file layer's shared error and position texts.
#include "save_encoding.h"

#include <cerrno>
#include <charconv>

#include "tavi_errors.h"

namespace tavi_internal {

void raise_io(const std::string& text) {
    sys_error_text(vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_IO),
                   text + ": " + std::strerror(errno));
}

std::string byte_position(long long offset) {
    char text[32] = "byte ";
    char* const end = std::to_chars(text + 5, text + sizeof(text), offset).ptr;
    return std::string(text, static_cast<std::size_t>(end - text));
}

}  // namespace tavi_internal
