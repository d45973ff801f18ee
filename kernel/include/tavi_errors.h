// The kernel's errors: numbered messages in message modules, counted error information, and the
// exception that carries both.
#pragma once

#include <string>

#include "tavi_export.h"

typedef int err_mess_type;

// A group of numbered messages. message_code(i) is the error number of message i; numbers of
// different modules never overlap, and no message has the number 0 (0 means success).
class VORTAVIDS_API message_module {
  public:
    constexpr message_module(const char* name, int first_code, const char* const* texts, int count)
        : name_(name), first_code_(first_code), texts_(texts), count_(count) {}
    err_mess_type message_code(int index) const;
    const char* message_text(int index) const;
    const char* name() const { return name_; }
    // The module that owns `code`, or null.
    static const message_module* find(err_mess_type code);

  private:
    const char* name_;
    int first_code_;
    const char* const* texts_;
    int count_;
};

// The text of an error number from any module; "unknown error" when no module has it.
VORTAVIDS_API const char* find_err_mess(err_mess_type code);

// The kernel's API messages. Message 0 is the argument error.
VORTAVIDS_API extern const message_module vortavids_api_errmod;
// The kernel's own failures.
VORTAVIDS_API extern const message_module vortavids_kernel_errmod;
enum {
    TAVI_API_ARGUMENT_ERROR = 0,
    TAVI_API_ENTITY_DELETED = 1,
};
enum {
    TAVI_NO_STORAGE = 0,
    TAVI_SAVE_FILE_CORRUPT = 1,
    TAVI_SAVE_FILE_UNKNOWN_TYPE = 2,
    TAVI_SAVE_FILE_VERSION = 3,
    TAVI_SAVE_FILE_IO = 4,
    TAVI_NO_CURRENT_FILE = 5,
    TAVI_INTERRUPTED = 6,
    TAVI_INJECTED_FAULT = 7,
};

// Error information shared by counted references: add() takes one, remove() gives one back and
// deletes the object when none is left. A new object holds no reference.
class VORTAVIDS_API error_info_base {
  public:
    error_info_base() = default;
    error_info_base(const error_info_base&) = delete;
    error_info_base& operator=(const error_info_base&) = delete;
    void add();
    void remove();
    int reference_count() const { return refs_; }

  protected:
    virtual ~error_info_base();

  private:
    int refs_ = 0;
};

// Error information with an error number and a text that says what went wrong and where.
class VORTAVIDS_API error_info : public error_info_base {
  public:
    error_info(err_mess_type code, std::string text);
    err_mess_type error_number() const { return code_; }
    const char* error_message() const { return text_.c_str(); }
    static long long live_count();

  protected:
    ~error_info() override;

  private:
    err_mess_type code_;
    std::string text_;
};

// The kernel's exception: an error number and, optionally, error information on which it holds a
// reference of its own (copies take theirs, destruction gives it back).
class VORTAVIDS_API tavi_exception {
  public:
    explicit tavi_exception(err_mess_type code, error_info_base* info = nullptr);
    tavi_exception(const tavi_exception& other);
    tavi_exception& operator=(const tavi_exception& other);
    // Virtual so that the type's information lives in the kernel library alone.
    virtual ~tavi_exception();
    err_mess_type error_number() const { return code_; }
    error_info_base* get_error_info() const { return info_; }

  private:
    err_mess_type code_;
    error_info_base* info_;
};

// Raises the kernel's exception with the given number and information.
[[noreturn]] VORTAVIDS_API void sys_error(err_mess_type code, error_info_base* info = nullptr);
// Raises the kernel's exception with new error information holding `text`.
[[noreturn]] VORTAVIDS_API void sys_error_text(err_mess_type code, const std::string& text);
