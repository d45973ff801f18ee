// The API services: results, the global error information, logging, the bulletin board's entry
// points, the error frame and the interruption flag.
#include "tavi_api.h"

#include "history.h"
#include "tavi_internal.h"

namespace {

error_info_base* global_error_info = nullptr;
int logging = 1;
error_save error_mark = {0, 0};
bool interruption_pending = false;

void hold(error_info_base* info) {
    if (info != nullptr) {
        info->add();
    }
}

void release(error_info_base* info) {
    if (info != nullptr) {
        info->remove();
    }
}

}  // namespace

outcome::outcome(err_mess_type code, error_info* info) : code_(code), info_(info) {
    hold(info_);
}

outcome::outcome(const outcome& other) : code_(other.code_), info_(other.info_) {
    hold(info_);
}

outcome& outcome::operator=(const outcome& other) {
    // Taking the new reference first keeps self-assignment from freeing the information.
    hold(other.info_);
    release(info_);
    code_ = other.code_;
    info_ = other.info_;
    return *this;
}

outcome::~outcome() {
    release(info_);
}

problems_list_prop::problems_list_prop() = default;
problems_list_prop::~problems_list_prop() = default;

void problems_list_prop::process_result(outcome& result, problems_list_prop_type, int) {
    tavi_internal::record("process_result", nullptr, {result.error_number()});
}

void set_global_error_info(error_info_base* info) {
    hold(info);
    release(global_error_info);
    global_error_info = info;
}

error_info_base* get_global_error_info() {
    return global_error_info;
}

int logging_opt_on() {
    return logging;
}

void set_logging(int on) {
    tavi_internal::record("set_logging", nullptr, {on});
    logging = on;
}

void api_bb_begin(int flag) {
    tavi_internal::record("api_bb_begin", nullptr, {flag});
    tavi_internal::call_point("api_bb_begin");
    tavi_internal::storage_checked("api_bb_begin", tavi_internal::open_board);
}

// api_bb_end cannot fail: it is the step that undoes a failed call. When a successful board cannot
// be kept for want of storage, the call fails instead: the board is rolled back and the result
// becomes the error.
void api_bb_end(outcome& result, int flag, int discard) {
    tavi_internal::record("api_bb_end", nullptr, {result.error_number(), flag, discard});
    bool failed = !result.ok();
    if (!failed) {
        try {
            tavi_internal::storage_checked(
                "api_bb_end", [&] { tavi_internal::make_room_to_close(discard != 0); });
        } catch (const tavi_exception& error) {
            error_info_base* info = error.get_error_info();
            result = outcome(error.error_number(), base_to_err_info(info));
            failed = true;
        }
    }
    tavi_internal::close_board(failed, discard != 0);
}

void update_from_bb() {
    tavi_internal::record("update_from_bb");
    tavi_internal::call_point("update_from_bb");
}

void error_begin() {
    ++error_mark.frame_depth;
}

void error_end() {
    if (error_mark.frame_depth > 0) {
        --error_mark.frame_depth;
    }
}

error_save& get_error_mark() {
    return error_mark;
}

exception_save::exception_save() : mark_{0, 0}, pending_(false) {}

exception_save::~exception_save() {
    restore();
}

void exception_save::save() {
    mark_ = error_mark;
    pending_ = true;
}

void exception_save::restore() {
    if (pending_) {
        error_mark = mark_;
        pending_ = false;
    }
}

void TAVIExceptionCheck(const char*) {
    tavi_internal::call_point("TAVIExceptionCheck");
}

error_info* base_to_err_info(error_info_base*& info) {
    return dynamic_cast<error_info*>(info);
}

int tavi_interrupted() {
    const bool pending = interruption_pending;
    interruption_pending = false;
    return pending ? 1 : 0;
}

void tavi_interrupt() {
    interruption_pending = true;
}
