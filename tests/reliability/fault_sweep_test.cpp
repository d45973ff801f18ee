// Fault injection at every step of a scenario that creates mesh bodies, adds sets, copies,
// removes, deletes, undoes, redoes, saves and restores. The k-th tracked allocation (save-file
// write, save-file read, allocation of any kind through the global operator new) of the scenario
// is made to fail, for every k until the scenario runs through without reaching k. At every k each
// call either succeeds or reports an error, a failed call leaves the model as it was, and once the
// model is cleared tracked memory is back to its baseline. Every sweep runs twice: with transient
// faults (the points after the k-th succeed again) and with persistent ones (every point after the
// k-th fails too, as memory or a disk that has run out stays out), which is what code that
// recovers by trying again meets.
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "failing_new.h"
#include "reliability_support.h"
#include "tavi_fixture.h"

namespace {

using namespace reliability;

struct scenario_state {
    ENTITY* a = nullptr;
    ENTITY* b = nullptr;
    ENTITY* c = nullptr;
    std::string text_file;
    std::string binary_file;
    std::vector<ENTITY*> restored;
    ENTITY_LIST to_save;
};

// A handle that a step may pass on: the entity while it is live; null once a failed step never
// made it, or an undo or a deletion took it out of the model (the history may free it then).
ENTITY* usable(ENTITY* entity) {
    return is_live(entity) ? entity : nullptr;
}

// `prepare` does the caller's own work before the call, outside the reach of the armed fault.
struct scenario_step {
    const char* name;
    std::function<outcome(scenario_state&)> run;
    std::function<void(scenario_state&)> prepare = [](scenario_state&) {};
};

void list_live_entities(scenario_state& s) {
    s.to_save = list_of(live_in_fixed_order());
}

using failing_new::reach;

outcome undo(int states) {
    int undone = 0;
    return reach([&] { return api_undo(states, undone); });
}

outcome redo(int states) {
    int redone = 0;
    return reach([&] { return api_redo(states, redone); });
}

const std::vector<scenario_step>& scenario() {
    static const std::vector<scenario_step> steps = {
        {"create A",
         [](scenario_state& s) {
             return reach([&] { return api_xtavi_mesh_create_entity(s.a); });
         }},
        {"add 4x2 to A",
         [](scenario_state& s) { return triangle_values(4, 2, 1).add_to(usable(s.a)); }},
        {"add 3x0 to A",
         [](scenario_state& s) { return triangle_values(3, 0, 2).add_to(usable(s.a)); }},
        {"create B",
         [](scenario_state& s) {
             return reach([&] { return api_xtavi_mesh_create_entity(s.b); });
         }},
        {"add 60x40 to B",
         [](scenario_state& s) { return triangle_values(60, 40, 3).add_to(usable(s.b)); }},
        {"copy A to C",
         [](scenario_state& s) {
             ENTITY* a = usable(s.a);
             return reach([&] { return api_copy_entity(a, s.c); });
         }},
        {"add 5x3 to C",
         [](scenario_state& s) { return triangle_values(5, 3, 4).add_to(usable(s.c)); }},
        {"remove set 0 of C", [](scenario_state& s) { return remove_set(usable(s.c), 0); }},
        {"delete B",
         [](scenario_state& s) {
             ENTITY* b = usable(s.b);
             return reach([&] { return api_delete_entity(b); });
         }},
        {"undo", [](scenario_state&) { return undo(1); }},
        {"redo", [](scenario_state&) { return redo(1); }},
        {"undo again", [](scenario_state&) { return undo(1); }},
        {"save text", [](scenario_state& s) { return save_to_memory(s.to_save, 1, s.text_file); },
         list_live_entities},
        {"save binary",
         [](scenario_state& s) { return save_to_memory(s.to_save, 0, s.binary_file); },
         list_live_entities},
        {"restore text",
         [](scenario_state& s) { return restore_from_memory(s.text_file, 1, s.restored); }},
        {"restore binary",
         [](scenario_state& s) { return restore_from_memory(s.binary_file, 0, s.restored); }},
        {"delete a restored body",
         [](scenario_state& s) {
             ENTITY* body = usable(s.restored.empty() ? nullptr : s.restored.front());
             return reach([&] { return api_delete_entity(body); });
         }},
        {"undo two", [](scenario_state&) { return undo(2); }},
        {"prune", [](scenario_state&) { return reach([] { return api_prune_history(); }); }},
    };
    return steps;
}

// One kind of fault point: how to arm it at the k-th point, count, tell whether it fired and turn
// it off, and the error that a call it fails must report.
struct fault_point {
    const char* name;
    void (*arm)(long long k);
    long long (*counter)();
    void (*reset_counter)();
    bool (*fired)();
    void (*clear)();
    void (*keep_failing)();
    int expected_message;
};

fault_point kernel_fault_point(const char* name, void (*arm)(long long k), long long (*counter)()) {
    return {name,
            arm,
            counter,
            tavi_test::reset_counters,
            tavi_test::fault_fired,
            tavi_test::clear_faults,
            tavi_test::keep_failing,
            TAVI_INJECTED_FAULT};
}

const fault_point allocation_points = kernel_fault_point(
    "tracked allocation", [](long long k) { tavi_test::fail_allocation(k); },
    tavi_test::allocations);
const fault_point write_points = kernel_fault_point(
    "save-file write", [](long long k) { tavi_test::fail_write(k); }, tavi_test::writes);
const fault_point read_points = kernel_fault_point(
    "save-file read", [](long long k) { tavi_test::fail_read(k); }, tavi_test::reads);

// Every allocation, failing with the kernel's error or as the standard library does; a standard
// container's exhaustion reaches the caller as the kernel's no-storage error.
template <failing_new::failure how>
void fail_allocation_at(long long k) {
    failing_new::fail(k, how);
}

template <failing_new::failure how>
fault_point new_fault_point(const char* name, int expected_message) {
    return {name,
            fail_allocation_at<how>,
            failing_new::count,
            failing_new::reset_count,
            failing_new::fired,
            failing_new::clear,
            failing_new::keep_failing,
            expected_message};
}

const fault_point new_kernel_error_points = new_fault_point<failing_new::failure::kernel_error>(
    "allocation failing with the kernel's error", TAVI_INJECTED_FAULT);
const fault_point new_bad_alloc_points = new_fault_point<failing_new::failure::bad_alloc>(
    "allocation failing with std::bad_alloc", TAVI_NO_STORAGE);

constexpr int no_fault = -1;

// An API call must report a kernel error in its outcome, never raise it.
outcome run_step(const scenario_step& step, scenario_state& state) {
    try {
        return step.run(state);
    } catch (const tavi_exception& error) {
        ADD_FAILURE() << "step " << step.name << " raised kernel error " << error.error_number();
        return outcome(error.error_number());
    } catch (const std::exception& error) {
        ADD_FAILURE() << "step " << step.name << " raised " << error.what();
        return outcome(kernel_error(TAVI_NO_STORAGE));
    }
}

// Runs the scenario, arming the k-th fault point of step `fault_step` just before that step (none
// for no_fault), for that step only, and checks every call. Returns how many fault points each
// step passed.
std::vector<long long> run_scenario(const fault_point& points, fault_span span, int fault_step,
                                    long long k) {
    const std::string where =
        std::string(span_name(span)) + " " + points.name + " " + std::to_string(k) + " of step ";
    scenario_state state;
    std::vector<long long> counts;
    const std::vector<scenario_step>& steps = scenario();
    for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
        const model_snapshot before = model_snapshot::take();
        steps[i].prepare(state);
        points.reset_counter();
        if (i == fault_step) {
            points.arm(k);
            if (span == fault_span::persistent) {
                points.keep_failing();
            }
        }
        const outcome result = run_step(steps[i], state);
        const bool fired = points.fired();
        points.clear();
        counts.push_back(points.counter());
        const std::string context = where + steps[fault_step < 0 ? 0 : fault_step].name +
                                    ", checking step " + steps[i].name;
        if (i == fault_step) {
            EXPECT_TRUE(fired) << context << ": the fault point was not reached";
            EXPECT_EQ(result.error_number(), kernel_error(points.expected_message))
                << context << ": the failure became " << error_text(result);
        }
        if (fault_step == no_fault) {
            EXPECT_TRUE(result.ok()) << context << " failed unprovoked: " << error_text(result);
        }
        if (!result.ok()) {
            EXPECT_EQ(model_snapshot::take(), before)
                << context << ": a failed call changed the model";
        }
    }
    return counts;
}

long long sum(const std::vector<long long>& counts) {
    long long total = 0;
    for (long long count : counts) {
        total += count;
    }
    return total;
}

class FaultSweep : public TaviFixture, public ::testing::WithParamInterface<fault_span> {
  protected:
    void expect_memory_at_baseline(const std::string& context) {
        tavi_test::clear_model();
        tavi_test::clear_debug_map();
        EXPECT_EQ(tavi_tracked_blocks(), baseline_blocks_) << context;
        EXPECT_EQ(tavi_tracked_bytes(), baseline_bytes_) << context;
    }

    // Sweeps every fault point of the scenario and returns how many there were.
    long long sweep(const fault_point& points) {
        // The first run grows the kernel's containers to the size the scenario needs; the runs
        // after it allocate alike, so the points are counted in the second.
        const fault_span span = GetParam();
        run_scenario(points, span, no_fault, 0);
        expect_memory_at_baseline("after the first run of the scenario");
        const std::vector<long long> counts = run_scenario(points, span, no_fault, 0);
        expect_memory_at_baseline("after the scenario without faults");
        for (int step = 0; step < static_cast<int>(counts.size()); ++step) {
            for (long long k = 1; k <= counts[step]; ++k) {
                run_scenario(points, span, step, k);
                expect_memory_at_baseline(std::string(span_name(span)) + " " + points.name + " " +
                                          std::to_string(k) + " of step " + scenario()[step].name);
            }
        }
        expect_scenario_passes_every_point(points, counts);
        std::cout << "[ sweep    ] " << span_name(span) << " " << points.name << ": " << sum(counts)
                  << " fault points swept\n";
        RecordProperty("fault_points", static_cast<int>(sum(counts)));
        return sum(counts);
    }

    // The scenario once more with each step's fault armed one point past its last: no step may
    // reach it, so the sweep above has covered every point.
    void expect_scenario_passes_every_point(const fault_point& points,
                                            const std::vector<long long>& counts) {
        {
            scenario_state state;
            for (std::size_t i = 0; i < counts.size(); ++i) {
                scenario()[i].prepare(state);
                points.arm(counts[i] + 1);
                scenario()[i].run(state);
                EXPECT_FALSE(points.fired()) << "step " << scenario()[i].name << " has more than "
                                             << counts[i] << " " << points.name << " points";
                points.clear();
            }
        }
        expect_memory_at_baseline("after the pass beyond the last fault point");
    }
};

// The named kernel calls that can be made to fail; each step is run once with each of them failing
// at its next call. api_bb_begin is not among them: it fails before the bracket's protected region
// opens, so its error reaches the caller as an exception by the bracket's design.
const char* const failing_calls[] = {"TAVIExceptionCheck", "backup", "make_copy", "update_from_bb"};

// Runs the scenario with `name` failing at its next call in step `fault_step` (and, persistent, at
// every call after it in that step); returns whether that step reached the call.
bool run_with_failing_call(const char* name, fault_span span, std::size_t fault_step) {
    scenario_state state;
    bool reached = false;
    for (std::size_t i = 0; i < scenario().size(); ++i) {
        const scenario_step& step = scenario()[i];
        const std::string context = std::string(span_name(span)) + " " + name +
                                    " failing in step " + scenario()[fault_step].name +
                                    ", checking step " + step.name;
        const model_snapshot before = model_snapshot::take();
        step.prepare(state);
        if (i == fault_step) {
            tavi_test::fail_call(name);
            if (span == fault_span::persistent) {
                tavi_test::keep_failing();
            }
        }
        const outcome result = run_step(step, state);
        const bool fired = tavi_test::fault_fired();
        tavi_test::clear_faults();
        if (i == fault_step && fired) {
            reached = true;
            EXPECT_EQ(result.error_number(), kernel_error(TAVI_INJECTED_FAULT)) << context;
        }
        if (!result.ok()) {
            EXPECT_EQ(model_snapshot::take(), before)
                << context << ": a failed call changed the model";
        }
    }
    return reached;
}

TEST_P(FaultSweep, EveryNamedKernelCall) {
    int swept = 0;
    for (const char* name : failing_calls) {
        for (std::size_t fault_step = 0; fault_step < scenario().size(); ++fault_step) {
            swept += run_with_failing_call(name, GetParam(), fault_step) ? 1 : 0;
            expect_memory_at_baseline(std::string("after failing ") + name + " in step " +
                                      scenario()[fault_step].name);
        }
    }
    std::cout << "[ sweep    ] named kernel calls: " << swept << " fault points swept\n";
    RecordProperty("fault_points", swept);
    EXPECT_GT(swept, 0);
}

TEST_P(FaultSweep, EveryTrackedAllocation) {
    EXPECT_GT(sweep(allocation_points), 0);
}

TEST_P(FaultSweep, EverySaveFileWrite) {
    EXPECT_GT(sweep(write_points), 0);
}

TEST_P(FaultSweep, EverySaveFileRead) {
    EXPECT_GT(sweep(read_points), 0);
}

TEST_P(FaultSweep, EveryAllocationFailingWithTheKernelError) {
    if (!failing_new::in_effect()) {
        GTEST_SKIP() << "operator new is not this program's own";
    }
    EXPECT_GT(sweep(new_kernel_error_points), 0);
}

TEST_P(FaultSweep, EveryAllocationFailingWithBadAlloc) {
    if (!failing_new::in_effect()) {
        GTEST_SKIP() << "operator new is not this program's own";
    }
    EXPECT_GT(sweep(new_bad_alloc_points), 0);
}

// The two spans of a fault, at the first point of a kind: a transient one fails that point only,
// a persistent one every point after it too, until the faults are cleared.
TEST_P(FaultSweep, AFaultFailsItsPointAndPersistentOnesEveryLaterOne) {
    const bool persistent = GetParam() == fault_span::persistent;
    if (!failing_new::in_effect()) {
        GTEST_SKIP() << "operator new is not this program's own";
    }
    const fault_point* kinds[] = {&allocation_points, &new_bad_alloc_points};
    for (const fault_point* points : kinds) {
        SCOPED_TRACE(points->name);
        points->arm(1);
        if (persistent) {
            points->keep_failing();
        }
        std::vector<ENTITY*> made;
        for (int attempt = 0; attempt < 3; ++attempt) {
            ENTITY* body = nullptr;
            const outcome result = reach([&] { return api_xtavi_mesh_create_entity(body); });
            EXPECT_EQ(result.ok(), attempt > 0 && !persistent) << "attempt " << attempt;
            if (result.ok()) {
                made.push_back(body);
            }
        }
        points->clear();
        ENTITY* body = nullptr;
        EXPECT_TRUE(reach([&] { return api_xtavi_mesh_create_entity(body); }).ok());
        made.push_back(body);
        for (ENTITY* entity : made) {
            api_delete_entity(entity);
        }
        expect_memory_at_baseline("after the entities are deleted");
    }
}

INSTANTIATE_TEST_SUITE_P(Spans, FaultSweep,
                         ::testing::Values(fault_span::transient, fault_span::persistent),
                         [](const auto& info) { return std::string(span_name(info.param)); });

}  // namespace
