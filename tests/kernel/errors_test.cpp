// Tests of the kernel's errors: message codes and texts, the exception and error information.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>

#include "tavi_fixture.h"

namespace {

// Checks how a kernel error number is turned into text and carried by a thrown exception. The
// first test walks the message tables both ways, from index to code and from code back to text and
// module. The others follow reference-counted error information through copies, assignment and a
// throw. Two of them compare the live count before and after, so a leaked object fails them.
class Errors : public TaviFixture {};

TEST_F(Errors, MessageCodesAreNonZeroDistinctAndFindTheirText) {
    std::set<int> codes;
    for (const message_module* module : {&vortavids_api_errmod, &vortavids_kernel_errmod}) {
        // A null text ends each table, so the walk needs no count.
        for (int i = 0; module->message_text(i) != nullptr; ++i) {
            const int code = module->message_code(i);
            EXPECT_NE(code, 0);
            // One set serves both modules, so a code used by both fails too.
            EXPECT_TRUE(codes.insert(code).second) << code;
            EXPECT_STREQ(find_err_mess(code), module->message_text(i));
            EXPECT_EQ(message_module::find(code), module);
        }
    }
    EXPECT_STREQ(find_err_mess(vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR)),
                 "invalid argument");
    // No module owns these codes: the text lookup falls back to a fixed string, while find gives
    // null.
    for (int unknown : {0, -1, INT_MIN, INT_MAX}) {
        EXPECT_STREQ(find_err_mess(unknown), "unknown error");
        EXPECT_EQ(message_module::find(unknown), nullptr);
    }
}

TEST_F(Errors, ExceptionCopiesHoldReferencesOfTheirOwn) {
    const long long live = error_info::live_count();
    {
        error_info* info = new error_info(5, "what and where");
        tavi_exception original(5, info);
        EXPECT_EQ(info->reference_count(), 1);
        {
            tavi_exception copy(original);
            tavi_exception assigned(1);
            assigned = copy;
            // One reference each for original, copy and assigned.
            EXPECT_EQ(info->reference_count(), 3);
            EXPECT_EQ(assigned.error_number(), 5);
            EXPECT_EQ(assigned.get_error_info(), info);
        }
        EXPECT_EQ(info->reference_count(), 1);
        // Dropping the old reference before taking the new one would go from 1 to 0 and free the
        // information still in use.
        original = original;
        EXPECT_EQ(info->reference_count(), 1);
    }
    EXPECT_EQ(error_info::live_count(), live);
}

TEST_F(Errors, SysErrorRaisesTheNumberAndRecordsIt) {
    tavi_test::record_calls(true);
    const long long live = error_info::live_count();
    try {
        sys_error_text(1234, "the count at byte 8 is negative");
        FAIL() << "sys_error_text returned";
    } catch (const tavi_exception& error) {
        EXPECT_EQ(error.error_number(), 1234);
        auto* info = dynamic_cast<error_info*>(error.get_error_info());
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->error_message(), "the count at byte 8 is negative");
        EXPECT_EQ(info->error_number(), 1234);
    }
    // Compared after the handler, because the caught exception holds its reference until the
    // handler ends.
    EXPECT_EQ(error_info::live_count(), live);
    const auto raised = tavi_test::calls_named("sys_error");
    ASSERT_EQ(raised.size(), 1u);
    // The text variant is recorded under sys_error, with the number as its only argument.
    EXPECT_EQ(raised[0].args, std::vector<long long>{1234});
}

TEST_F(Errors, SysErrorWithoutInformation) {
    try {
        sys_error(42);
        FAIL() << "sys_error returned";
    } catch (const tavi_exception& error) {
        EXPECT_EQ(error.error_number(), 42);
        EXPECT_EQ(error.get_error_info(), nullptr);
    }
}

}  // namespace
