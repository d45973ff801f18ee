// The API bracket's steps, in order. Included by tavi_api.h.
#pragma once

#include <memory>

namespace tavi_detail {

// Gives one reference on error information back.
struct error_reference_deleter {
    void operator()(error_info_base* info) const { info->remove(); }
};

// The one reference that the bracket's handler takes on caught error information.
using held_error_reference = std::unique_ptr<error_info_base, error_reference_deleter>;

// Closes the bulletin board and the logging state exactly once: on the normal path by close(),
// when an exception passes by the destructor, with the result as it stands then.
class bulletin_board_scope {
  public:
    bulletin_board_scope(outcome& result, int logging) : result_(result), logging_(logging) {
        api_bb_begin(1);
    }
    bulletin_board_scope(const bulletin_board_scope&) = delete;
    bulletin_board_scope& operator=(const bulletin_board_scope&) = delete;
    ~bulletin_board_scope() {
        if (open_) {
            close();
        }
    }
    void close() {
        open_ = false;
        logging_restorer restorer{logging_};
        api_bb_end(result_, 1, logging_ == 0 ? 1 : 0);
    }

  private:
    // Puts the logging state back after api_bb_end, also when api_bb_end raises.
    struct logging_restorer {
        int logging;
        ~logging_restorer() { set_logging(logging); }
    };

    outcome& result_;
    int logging_;
    bool open_ = true;
};

}  // namespace tavi_detail

// The handlers catch the kernel's exception by value: the handler's copy holds a reference of its
// own on the error information and gives it back when the handler ends.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcatch-value"
#endif

template <typename Body>
outcome api_bracket(Body&& body) {
    set_global_error_info(nullptr);
    outcome result(0, nullptr);
    problems_list_prop problems;
    err_mess_type kept_number = 0;
    error_info_base* kept_info = nullptr;
    tavi_detail::held_error_reference held;
    exception_save saved_mark;
    const int logging = logging_opt_on();
    bool caught = false;
    {
        tavi_detail::bulletin_board_scope board(result, logging);
        error_begin();
        saved_mark.save();
        get_error_mark().buffer_init = 1;
        try {
            TAVIExceptionCheck("API");
            body(result);
            if (result.error_number() == 0) {
                update_from_bb();
            }
        } catch (tavi_exception error) {
            kept_number = error.error_number();
            if (error.get_error_info() != nullptr) {
                error.get_error_info()->add();
                held.reset(error.get_error_info());
                kept_info = error.get_error_info();
            }
            caught = true;
        }
        if (caught && kept_number != 0) {
            try {
                result = outcome(kept_number, base_to_err_info(kept_info));
            } catch (tavi_exception) {
            }
        }
        board.close();
    }
    saved_mark.restore();
    error_end();
    if (tavi_interrupted() != 0) {
        sys_error(kept_number, kept_info);
    }
    held.reset();
    problems.process_result(result, PLP_PROPAGATE, 0);
    return result;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
