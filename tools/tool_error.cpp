/*
 * Raises failures under one of two kernel error numbers, usage or work, and turns exceptions and
 * outcomes back into text. The usage number is both raised and tested through the same helper, so
 * the two agree.
 */
#include "tool_error.h"

namespace {

err_mess_type usage_error_number() {
    return vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR);
}

err_mess_type work_error_number() {
    return vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_IO);
}

}  // namespace

void fail_usage(const std::string& text) {
    sys_error_text(usage_error_number(), text);
}

void fail_work(const std::string& text) {
    sys_error_text(work_error_number(), text);
}

bool is_usage_error(const tavi_exception& error) {
    return error.error_number() == usage_error_number();
}

std::string error_text(const tavi_exception& error) {
    error_info_base* base = error.get_error_info();
    const error_info* info = base_to_err_info(base);
    // An empty message counts as none and gives way to the text for the number.
    if (info != nullptr && info->error_message()[0] != '\0') {
        return info->error_message();
    }
    return find_err_mess(error.error_number());
}

std::string outcome_text(const outcome& result) {
    const error_info* info = result.get_error_info();
    if (info != nullptr && info->error_message()[0] != '\0') {
        return info->error_message();
    }
    return find_err_mess(result.error_number());
}

void require_ok(const outcome& result, const std::string& context) {
    if (!result.ok()) {
        // Only the outcome's text survives: the new error carries the work number, whatever number
        // the outcome had.
        fail_work(context + ": " + outcome_text(result));
    }
}
