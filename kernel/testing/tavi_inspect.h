// A view of the model, and the hooks through which the project's test support (tests/support)
// records kernel calls and injects faults. For the project's tests, fuzz targets and benchmarks,
// which link VORTaviDs_testing; not installed. Applications ask is_live_entity (tavi_model.h)
// whether an entity is in the model.
#pragma once

#if !defined(VORTAVIDS_BUILD) && !defined(VORTAVIDS_TESTING)
#error "tavi_inspect.h is test-only: link VORTaviDs_testing (tests, fuzz targets, benchmarks)"
#endif

#include <initializer_list>
#include <vector>

#include "tavi_export.h"

class ENTITY;

namespace tavi_test {

// The entities alive in the model, in no promised order.
VORTAVIDS_API std::vector<ENTITY*> live_entities();
// The number of states in the history, and how many of them are applied.
VORTAVIDS_API int history_states();
VORTAVIDS_API int history_applied();
// Deletes every debug list of the debug map.
VORTAVIDS_API void clear_debug_map();
// Deletes every live entity and prunes the history: the model becomes empty.
VORTAVIDS_API void clear_model();

// The kernel's fault points and its call record. The kernel calls a hook at each point once hooks
// are installed; with none installed (in applications) a point costs a load and a branch. A fault
// hook raises the fault when it is due.
struct kernel_hooks {
    void (*record)(const char* name, const void* object, std::initializer_list<long long> args,
                   const char* text);
    void (*allocation_point)();            // each tracked allocation
    void (*read_point)();                  // each record function that reads
    void (*write_point)();                 // each record function that writes
    void (*call_point)(const char* name);  // the named kernel calls
};

// Installs `hooks`, which must outlive their use; null installs none.
VORTAVIDS_API void install_hooks(const kernel_hooks* hooks);

}  // namespace tavi_test
