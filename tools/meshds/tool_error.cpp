// How the tool fails: usage and work errors as ToolError, and failed kernel outcomes turned into
// one line.
#include "tool_error.h"

namespace {

std::string text_of(const error_info* info, err_mess_type number) {
    if (info != nullptr && info->error_message()[0] != '\0') {
        return info->error_message();
    }
    return find_err_mess(number);
}

}  // namespace

void fail_usage(const std::string& text) {
    throw ToolError(kExitFailure, text);
}

void fail_work(const std::string& text) {
    throw ToolError(kExitFailure, text);
}

std::string error_text(const tavi_exception& error) {
    error_info_base* base = error.get_error_info();
    return text_of(base_to_err_info(base), error.error_number());
}

std::string outcome_text(const outcome& result) {
    return text_of(result.get_error_info(), result.error_number());
}

void require_ok(const outcome& result, const std::string& context) {
    if (!result.ok()) {
        fail_work(context + ": " + outcome_text(result));
    }
}
