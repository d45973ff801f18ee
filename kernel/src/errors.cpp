// Message modules, counted error information and the kernel's exception.
#include "tavi_errors.h"

#include <new>
#include <utility>

#include "tavi_internal.h"

namespace {

// A message's position is its index, and its code is 1000 plus that index. Inserting an entry in
// the middle changes the codes of those after it.
const char* const api_messages[] = {
    "invalid argument",
    "the entity has been deleted",
};

// Numbered from 2000 in the same way: "save file corrupt" is 2001.
const char* const kernel_messages[] = {
    "no storage",
    "save file corrupt",
    "unknown record type in save file",
    "save file of an unsupported version",
    "save file input or output failed",
    "no current save file",
    "operation interrupted",
    "injected fault",
};

// Takes the array by reference, so the length is deduced at compile time and a bare pointer does
// not compile.
template <typename T, int N>
constexpr int count_of(T (&)[N]) {
    return N;
}

long long live_error_infos = 0;

}  // namespace

const message_module vortavids_api_errmod("vortavids_api", 1000, api_messages,
                                          count_of(api_messages));
const message_module vortavids_kernel_errmod("vortavids_kernel", 2000, kernel_messages,
                                             count_of(kernel_messages));

err_mess_type message_module::message_code(int index) const {
    return first_code_ + index;
}

// An index outside the table gives null rather than reading past it.
const char* message_module::message_text(int index) const {
    return index >= 0 && index < count_ ? texts_[index] : nullptr;
}

// Each module owns the codes from its first one up to, but not including, first plus count: 1001
// is found, 1002 belongs to none. The ranges must not overlap, as the first match wins.
const message_module* message_module::find(err_mess_type code) {
    for (const message_module* module : {&vortavids_api_errmod, &vortavids_kernel_errmod}) {
        if (code >= module->first_code_ && code - module->first_code_ < module->count_) {
            return module;
        }
    }
    return nullptr;
}

// Subtracting the module's first code gives the index: 2003 - 2000 = 3, the unsupported version.
// The result is never null.
const char* find_err_mess(err_mess_type code) {
    const message_module* module = message_module::find(code);
    return module != nullptr ? module->message_text(code - module->message_code(0))
                             : "unknown error";
}

void error_info_base::add() {
    ++refs_;
}

// May delete the object, so the caller must not use it after giving up its reference.
void error_info_base::remove() {
    if (--refs_ <= 0) {
        delete this;
    }
}

error_info_base::~error_info_base() = default;

error_info::error_info(err_mess_type code, std::string text) : code_(code), text_(std::move(text)) {
    ++live_error_infos;
}

error_info::~error_info() {
    --live_error_infos;
}

long long error_info::live_count() {
    return live_error_infos;
}

// Each exception object holds one reference to its information and gives it back in its
// destructor.
tavi_exception::tavi_exception(err_mess_type code, error_info_base* info)
    : code_(code), info_(info) {
    if (info_ != nullptr) {
        info_->add();
    }
}

// Delegates to the constructor above so that the copy takes its own reference.
tavi_exception::tavi_exception(const tavi_exception& other)
    : tavi_exception(other.code_, other.info_) {}

// Adds the new reference before dropping the old one: in a self-assignment the only reference
// would otherwise go first and delete the information.
tavi_exception& tavi_exception::operator=(const tavi_exception& other) {
    if (other.info_ != nullptr) {
        other.info_->add();
    }
    if (info_ != nullptr) {
        info_->remove();
    }
    code_ = other.code_;
    info_ = other.info_;
    return *this;
}

tavi_exception::~tavi_exception() {
    if (info_ != nullptr) {
        info_->remove();
    }
}

void sys_error(err_mess_type code, error_info_base* info) {
    // Made first, so that the information has its holder even if recording the call fails.
    tavi_exception error(code, info);
    tavi_internal::record("sys_error", info, {code});
    // The thrown object is a copy with its own reference, so the information survives the end of
    // `error`.
    throw error;
}

namespace {

// Error information for `code` with the text that `text` makes, or null when there is no storage
// for it: the error itself must still reach the caller.
template <typename Text>
error_info* information_or_null(err_mess_type code, Text text) {
    // Covers making the text as well as the object, since both allocate.
    try {
        return new error_info(code, text());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void sys_error_text(err_mess_type code, const std::string& text) {
    sys_error(code, information_or_null(code, [&] { return text; }));
}

namespace tavi_internal {

void raise_argument_error(const std::string& text) {
    sys_error_text(vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR), text);
}

void raise_corrupt_file(const std::string& text) {
    sys_error_text(vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_CORRUPT), text);
}

// Takes a plain C string so that nothing is allocated before the guarded call; when storage is
// short, the error goes out without information.
void raise_no_container_storage(const char* where) {
    const err_mess_type code = vortavids_kernel_errmod.message_code(TAVI_NO_STORAGE);
    sys_error(code, information_or_null(code, [where] {
                  return std::string(where) + ": no storage for the kernel's own records";
              }));
}

}  // namespace tavi_internal
