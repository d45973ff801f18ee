// The API services: results of API functions, the bulletin board that records what an API call
// changes, the error frame, and the bracket that every API function runs its body in.
#pragma once

#include "tavi_errors.h"
#include "tavi_export.h"

// The result of an API function: an error number (0 is success) and, for failures, error
// information on which the outcome holds a reference of its own.
class VORTAVIDS_API outcome {
  public:
    outcome(err_mess_type code = 0, error_info* info = nullptr);
    outcome(const outcome& other);
    outcome& operator=(const outcome& other);
    ~outcome();
    err_mess_type error_number() const { return code_; }
    bool ok() const { return code_ == 0; }
    error_info* get_error_info() const { return info_; }

  private:
    err_mess_type code_;
    error_info* info_;
};

enum problems_list_prop_type { PLP_IGNORE = 0, PLP_PROPAGATE = 1 };

// Problems an API call collects on its way. The stand-in reports none of its own: a call's
// problems are its result.
class VORTAVIDS_API problems_list_prop {
  public:
    problems_list_prop();
    ~problems_list_prop();
    problems_list_prop(const problems_list_prop&) = delete;
    problems_list_prop& operator=(const problems_list_prop&) = delete;
    void process_result(outcome& result, problems_list_prop_type type, int flag);
};

// The error information published for the current call; null clears it.
VORTAVIDS_API void set_global_error_info(error_info_base* info);
VORTAVIDS_API error_info_base* get_global_error_info();

// Logging: while it is on (the default), every successful API call becomes a state of the model's
// history that api_undo can roll back. While it is off, a successful call's records are given up
// at its end and it cannot be undone.
VORTAVIDS_API int logging_opt_on();
VORTAVIDS_API void set_logging(int on);

// The bulletin board. api_bb_begin opens one (nested calls open nested ones); api_bb_end closes
// it: a failed result rolls everything the board recorded back at once; a successful outermost
// board becomes a state of the history, unless `discard` is 1 (logging was off), when its records
// are given up. update_from_bb is the point at which a successful call's board is taken into its
// result; the stand-in has nothing to add to a result there.
VORTAVIDS_API void api_bb_begin(int flag);
VORTAVIDS_API void api_bb_end(outcome& result, int flag, int discard);
VORTAVIDS_API void update_from_bb();

// The error frame and its mark.
struct error_save {
    int buffer_init;
    int frame_depth;
};
VORTAVIDS_API void error_begin();
VORTAVIDS_API void error_end();
VORTAVIDS_API error_save& get_error_mark();

// A saved copy of the error mark: save() takes it, restore() puts it back; destroying a saved copy
// that was not put back puts it back.
class VORTAVIDS_API exception_save {
  public:
    exception_save();
    ~exception_save();
    exception_save(const exception_save&) = delete;
    exception_save& operator=(const exception_save&) = delete;
    void save();
    void restore();

  private:
    error_save mark_;
    bool pending_;
};

// The point at which an error waiting for the call is raised; the stand-in raises only errors that
// a test injected.
VORTAVIDS_API void TAVIExceptionCheck(const char* where);
// The error_info behind `info`, or null.
VORTAVIDS_API error_info* base_to_err_info(error_info_base*& info);
// Non-zero once, after tavi_interrupt() asked for an interruption.
VORTAVIDS_API int tavi_interrupted();
VORTAVIDS_API void tavi_interrupt();

// The API bracket. Runs `body(result)` with the kernel's error and roll-back services set up around
// it: a tavi_exception raised inside becomes the result; a failed result rolls back what the call
// changed; other exceptions pass to the caller after the bulletin board is closed.
template <typename Body>
outcome api_bracket(Body&& body);

#include "tavi_api_bracket.inl"
