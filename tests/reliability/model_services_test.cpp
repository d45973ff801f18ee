// The model services' promise that a failed call leaves the model as it was and reports its error
// in the outcome, held to the points where the sweeps found it broken.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "tavi_fixture.h"

namespace {

using namespace reliability;

class ModelServiceFailure : public TaviFixture {
  protected:
    // Two mesh bodies with one set each, saved in the text encoding; the model is then emptied.
    std::string saved_two_bodies() {
        std::vector<ENTITY*> bodies(2, nullptr);
        for (ENTITY*& body : bodies) {
            EXPECT_TRUE(api_xtavi_mesh_create_entity(body).ok());
            EXPECT_TRUE(triangle_values(3, 1, 2).add_to(body).ok());
        }
        std::string file;
        EXPECT_TRUE(save_to_memory(bodies, 1, file).ok());
        tavi_test::clear_model();
        return file;
    }
};

// The restore's fault loops, run with transient and with persistent faults.
class RestoreFailure : public ModelServiceFailure,
                       public ::testing::WithParamInterface<fault_span> {};

// Every tracked allocation that restoring a file makes, the last ones (listing the restored
// entities for the caller) included, must end in an error outcome and an empty model.
TEST_P(RestoreFailure, RestoreThatRunsOutOfStorageRaisesNothingAndLeavesNothing) {
    const std::string file = saved_two_bodies();
    tavi_test::reset_counters();
    {
        std::vector<ENTITY*> restored;
        ASSERT_TRUE(restore_from_memory(file, 1, restored).ok());
    }
    const long long allocations = tavi_test::allocations();
    tavi_test::clear_model();
    for (long long k = 1; k <= allocations; ++k) {
        SCOPED_TRACE("tracked allocation " + std::to_string(k));
        std::vector<ENTITY*> restored;
        tavi_test::fail_allocation(k);
        apply_span(GetParam());
        try {
            const outcome result = restore_from_memory(file, 1, restored);
            EXPECT_EQ(result.error_number(), kernel_error(TAVI_INJECTED_FAULT));
        } catch (const tavi_exception& error) {
            ADD_FAILURE() << "api_restore_entities raised kernel error " << error.error_number();
        }
        tavi_test::clear_faults();
        EXPECT_TRUE(tavi_test::live_entities().empty()) << "the failed restore left entities";
        EXPECT_EQ(tavi_test::history_states(), 0) << "the failed restore became a state";
        tavi_test::clear_model();
    }
}

// One way for a restore to fail at its k-th point: an exception of another type from tracked
// memory, which passes through the call, or an allocation of any kind failing, which the call
// reports.
struct restore_failure {
    const char* what;
    void (*arm)(long long k);
    bool (*fired)();
    void (*clear)();
};

const restore_failure restore_failures[] = {
    {"update_from_bb raising std::runtime_error once the entities are listed",
     [](long long k) {
         if (k == 1) {
             tavi_test::fail_call("update_from_bb", -1, tavi_test::RAISE_OTHER_EXCEPTION);
         }
     },
     tavi_test::fault_fired, tavi_test::clear_faults},
    {"tracked allocation raising std::runtime_error",
     [](long long k) { tavi_test::fail_allocation(k, -1, tavi_test::RAISE_OTHER_EXCEPTION); },
     tavi_test::fault_fired, tavi_test::clear_faults},
    {"allocation failing with std::bad_alloc",
     [](long long k) { failing_new::fail(k, failing_new::failure::bad_alloc); }, failing_new::fired,
     failing_new::clear},
    {"allocation failing with the kernel's error",
     [](long long k) { failing_new::fail(k, failing_new::failure::kernel_error); },
     failing_new::fired, failing_new::clear},
};

// However a restore fails, reported or by an exception that leaves it, the caller's list holds
// what it held before and names no entity that the failed call made and deleted. The k-th point
// fails, for every k until the restore runs through without reaching it.
TEST_P(RestoreFailure, RestoreThatFailsAnyWayCutsTheCallersListBack) {
    std::string file = saved_two_bodies();
    ENTITY* kept = nullptr;
    ASSERT_TRUE(api_xtavi_mesh_create_entity(kept).ok());
    for (const restore_failure& failure : restore_failures) {
        if (failure.fired == failing_new::fired && !failing_new::in_effect()) {
            continue;  // operator new is not this program's own
        }
        long long k = 1;
        for (;; ++k) {
            SCOPED_TRACE(std::string(failure.what) + " " + std::to_string(k));
            FILE* stream = open_memory_input(file);
            ASSERT_NE(stream, nullptr);
            ENTITY_LIST list;
            list.add(kept);
            failure.arm(k);
            apply_span(GetParam());
            bool failed = false;
            try {
                failed =
                    !failing_new::reach([&] { return api_restore_entities(stream, 1, list); }).ok();
            } catch (const std::exception&) {
                failed = true;
            }
            const bool fired = failure.fired();
            failure.clear();
            tavi_test::clear_faults();
            failing_new::clear();
            std::fclose(stream);
            if (!fired) {
                EXPECT_FALSE(failed);
                EXPECT_EQ(list.count(), 3);
                break;
            }
            EXPECT_TRUE(failed);
            ASSERT_EQ(list.count(), 1);
            EXPECT_EQ(list[0], kept);
            EXPECT_EQ(tavi_test::live_entities(), std::vector<ENTITY*>{kept});
        }
        EXPECT_GT(k, 1) << failure.what << ": the restore reached no point";
        tavi_test::clear_model();
        ASSERT_TRUE(api_xtavi_mesh_create_entity(kept).ok());
    }
}

// A history service whose call fails at its very end must not have applied its change.
TEST_F(ModelServiceFailure, HistoryServiceThatFailsLeavesTheHistoryAsItWas) {
    struct history_call {
        const char* what;
        outcome (*call)();
    };
    const history_call calls[] = {
        {"undo",
         [] {
             int undone = 0;
             return api_undo(1, undone);
         }},
        {"redo",
         [] {
             int redone = 0;
             return api_redo(1, redone);
         }},
        {"prune", [] { return api_prune_history(); }},
    };
    for (const history_call& failing : calls) {
        SCOPED_TRACE(failing.what);
        ENTITY* body = nullptr;
        ASSERT_TRUE(api_xtavi_mesh_create_entity(body).ok());
        ASSERT_TRUE(triangle_values(3, 1, 2).add_to(body).ok());
        int undone = 0;
        ASSERT_TRUE(api_undo(1, undone).ok());  // leaves one state to redo and one to undo
        const model_snapshot before = model_snapshot::take();
        tavi_test::fail_call("update_from_bb");
        const outcome result = failing.call();
        tavi_test::clear_faults();
        EXPECT_EQ(result.error_number(), kernel_error(TAVI_INJECTED_FAULT));
        EXPECT_EQ(model_snapshot::take(), before) << "the failed call changed the model";
        tavi_test::clear_model();
    }
}

INSTANTIATE_TEST_SUITE_P(Spans, RestoreFailure,
                         ::testing::Values(fault_span::transient, fault_span::persistent),
                         [](const auto& info) { return std::string(span_name(info.param)); });

}  // namespace
