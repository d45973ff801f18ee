// The API services: counted error information in outcomes and the global slot, logging, the error
// mark, interruption, and the bracket's calls and fault points as the services make them behave.
#include <stdexcept>
#include <string>
#include <vector>

#include "tavi_fixture.h"
#include "test_node.h"

namespace {

// Drives the error services and api_bracket through the fixture and reads the effects from
// reference counts, recorded kernel calls, node values and the number of history states. The
// bracket tests arm a fault, an interruption or the recording, run a small lambda as the body, and
// then look at the outcome or the exception. Several finish with a second, plain bracket, because
// a board left open by the first would show only there. The error mark and the global error slot
// outlive a single call, so the tests that change them also put them back.
const err_mess_type argument_error = vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR);
const err_mess_type injected_fault = vortavids_kernel_errmod.message_code(TAVI_INJECTED_FAULT);

// Error information that is not an error_info, which base_to_err_info has to answer with null.
class plain_info : public error_info_base {};

// Drops arguments and objects and keeps the recording order, so a whole sequence can be compared
// with one list of names.
std::vector<std::string> bracket_calls() {
    std::vector<std::string> names;
    for (const tavi_test::kernel_call& call : tavi_test::calls()) {
        names.push_back(call.name);
    }
    return names;
}

using Api = TaviFixture;

TEST_F(Api, OutcomesShareTheirErrorInformation) {
    const long long infos = error_info::live_count();
    auto* info = new error_info(argument_error, "shared");
    {
        outcome first(argument_error, info);
        EXPECT_EQ(info->reference_count(), 1);
        outcome second(first);
        outcome third;
        third = first;
        // One reference each for first, second and third.
        EXPECT_EQ(info->reference_count(), 3);
        third = third;
        EXPECT_EQ(info->reference_count(), 3);
        // Assigning an empty outcome gives back the reference third held, so the count goes from 3
        // to 2.
        third = outcome();
        EXPECT_EQ(info->reference_count(), 2);
        EXPECT_EQ(second.get_error_info(), info);
        EXPECT_EQ(second.error_number(), argument_error);
        EXPECT_FALSE(second.ok());
    }
    // Leaving the block destroyed first and second, the last two holders, and the information went
    // with them.
    EXPECT_EQ(error_info::live_count(), infos);
    EXPECT_TRUE(outcome().ok());
}

TEST_F(Api, GlobalErrorInformationHoldsItsOwnReference) {
    const long long infos = error_info::live_count();
    auto* first = new error_info(argument_error, "first");
    auto* second = new error_info(argument_error, "second");
    set_global_error_info(first);
    EXPECT_EQ(get_global_error_info(), first);
    // The test took no reference of its own, so this one belongs to the global slot.
    EXPECT_EQ(first->reference_count(), 1);
    set_global_error_info(second);
    EXPECT_EQ(error_info::live_count(), infos + 1) << "the replaced information is released";
    set_global_error_info(nullptr);
    EXPECT_EQ(get_global_error_info(), nullptr);
    EXPECT_EQ(error_info::live_count(), infos);
}

TEST_F(Api, BaseToErrInfoFindsOnlyErrorInfo) {
    const long long infos = error_info::live_count();
    auto* info = new error_info(argument_error, "text");
    error_info_base* as_base = info;
    EXPECT_EQ(base_to_err_info(as_base), info);
    auto* other = new plain_info;
    error_info_base* other_base = other;
    EXPECT_EQ(base_to_err_info(other_base), nullptr);
    error_info_base* none = nullptr;
    EXPECT_EQ(base_to_err_info(none), nullptr);
    // The lookups above took no reference, so one add and remove pair is enough to free each
    // object.
    info->add();
    info->remove();
    other->add();
    other->remove();
    EXPECT_EQ(error_info::live_count(), infos);
}

TEST_F(Api, LoggingIsOnByDefaultAndRecorded) {
    EXPECT_EQ(logging_opt_on(), 1);
    tavi_test::record_calls(true);
    set_logging(0);
    EXPECT_EQ(logging_opt_on(), 0);
    const auto calls = tavi_test::calls_named("set_logging");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<long long>{0});
}

TEST_F(Api, ErrorMarkIsPutBackBySaveAndByDestruction) {
    const error_save start = get_error_mark();
    error_begin();
    EXPECT_EQ(get_error_mark().frame_depth, start.frame_depth + 1);
    {
        exception_save saved;
        // Saves the mark as it stands after the first error_begin, one frame deeper than start.
        // The two changes that follow take the depth to start + 2 and alter buffer_init, so
        // restore has both fields to put back.
        saved.save();
        get_error_mark().buffer_init = 1;
        error_begin();
        saved.restore();
        EXPECT_EQ(get_error_mark().frame_depth, start.frame_depth + 1);
        EXPECT_EQ(get_error_mark().buffer_init, start.buffer_init);
        get_error_mark().buffer_init = 5;
        saved.restore();  // already put back: nothing more to do
        EXPECT_EQ(get_error_mark().buffer_init, 5);
        // Put back by hand: saved has already done its one restore and will not do it again on
        // leaving the block.
        get_error_mark().buffer_init = start.buffer_init;
    }
    {
        // No restore() follows here, so the destructor of a save still pending is what has to put
        // the mark back.
        exception_save pending;
        pending.save();
        get_error_mark().buffer_init = 1;
    }
    EXPECT_EQ(get_error_mark().buffer_init, start.buffer_init);
    error_end();
    EXPECT_EQ(get_error_mark().frame_depth, start.frame_depth);
}

TEST_F(Api, InterruptionIsReportedOnceAndRaisedByTheBracket) {
    EXPECT_EQ(tavi_interrupted(), 0);
    tavi_interrupt();
    EXPECT_EQ(tavi_interrupted(), 1);
    // Asking clears the request, so the second question gets 0.
    EXPECT_EQ(tavi_interrupted(), 0);

    tavi_interrupt();
    // The interruption leaves the bracket as an exception, not as a failed outcome. Raising it
    // uses the request up, which is why the next bracket succeeds.
    EXPECT_THROW(api_bracket([](outcome&) {}), tavi_exception);
    EXPECT_TRUE(api_bracket([](outcome&) {}).ok());
}

TEST_F(Api, SuccessfulBracketMakesItsCallsInOrder) {
    tavi_test::record_calls(true);
    EXPECT_TRUE(api_bracket([](outcome&) {}).ok());
    EXPECT_EQ(bracket_calls(),
              (std::vector<std::string>{"api_bb_begin", "update_from_bb", "api_bb_end",
                                        "set_logging", "process_result"}));
    EXPECT_EQ(tavi_test::calls_named("api_bb_begin")[0].args, std::vector<long long>{1});
    EXPECT_EQ(tavi_test::calls_named("process_result")[0].args, std::vector<long long>{0});
    EXPECT_EQ(get_error_mark().frame_depth, 0);
}

TEST_F(Api, FaultInTheProtectedRegionBecomesTheResultAndRollsBack) {
    for (const char* point : {"TAVIExceptionCheck", "update_from_bb"}) {
        // Made outside the bracket, so that the node outlives the failure and has an earlier
        // value, 1, to go back to.
        TestNode* node = TestNode::make(1);
        tavi_test::record_calls(true);
        // Drops what the previous round and the setup recorded, so that index 0 below is this
        // bracket's own call.
        tavi_test::clear_calls();
        tavi_test::fail_call(point);
        const outcome result = api_bracket([&](outcome&) { node->set_value(2); });
        EXPECT_EQ(result.error_number(), injected_fault) << point;
        EXPECT_NE(error_text(result).find(point), std::string::npos) << error_text(result);
        EXPECT_EQ(node->value(), 1) << point;
        EXPECT_EQ(tavi_test::history_states(), 0) << point;
        EXPECT_EQ(tavi_test::calls_named("process_result")[0].args,
                  std::vector<long long>{injected_fault});
    }
}

TEST_F(Api, BracketThatCannotOpenItsBoardRaisesAndLeavesNoBoardOpen) {
    tavi_test::fail_call("api_bb_begin");
    bool ran = false;
    // Without an open board there is nothing to roll back and no result to process, so the error
    // passes to the caller and the body is not entered.
    EXPECT_THROW(api_bracket([&](outcome&) { ran = true; }), tavi_exception);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(api_bracket([](outcome&) { TestNode::make(); }).ok());
    // A board wrongly counted as open would make this bracket a nested one, and no state would be
    // committed at its end.
    EXPECT_EQ(tavi_test::history_states(), 1) << "the next call is an outermost board";
}

TEST_F(Api, OtherExceptionsPassAfterTheBoardIsClosed) {
    tavi_test::record_calls(true);
    EXPECT_THROW(api_bracket([](outcome&) { throw std::runtime_error("not the kernel's"); }),
                 std::runtime_error);
    // The board is closed and logging set exactly once although a foreign exception is passing
    // through. process_result is skipped, because the caller gets the exception instead of an
    // outcome.
    EXPECT_EQ(tavi_test::calls_named("api_bb_end").size(), 1u);
    EXPECT_EQ(tavi_test::calls_named("set_logging").size(), 1u);
    EXPECT_TRUE(tavi_test::calls_named("process_result").empty());
    EXPECT_TRUE(api_bracket([](outcome&) { TestNode::make(); }).ok());
    EXPECT_EQ(tavi_test::history_states(), 1);
}

TEST_F(Api, KernelExceptionNumberedZeroLeavesASuccess) {
    TestNode* node = TestNode::make(1);
    const outcome result = api_bracket([&](outcome&) {
        node->set_value(2);
        // Number 0 means success, so the bracket commits: the node keeps 2 and does not roll back
        // to 1.
        throw tavi_exception(0);
    });
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(node->value(), 2);
}

}  // namespace
