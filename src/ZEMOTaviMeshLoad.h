// The library's load and unload steps.
//
// Loading runs the static initialisation of the library's units; unloading (also at process exit)
// runs their static destruction, last constructed first. The order of static initialisation across
// the units of one shared object is not fixed by the language, so each load step carries a
// GCC/Clang init_priority: the linker sorts the prioritised constructors by priority (into the
// library's .init_array on ELF, its .ctors on Windows, where the runtime's start-up code runs them
// before the DLL's entry point), and every prioritised one runs before any constructor of default
// priority. The steps:
//   1. ZEMITaviMeshApi brings up the kernel's memory manager;
//   2. ZEMOTaviMesh does the same;
//   3. ZEMOTaviMeshBody does the same;
//   4. ZEMOTaviMeshBody registers "meshbody" with the kernel's restore registry;
//   5. the method table of ZEMOTaviMeshBody, constant-initialised, has its destruction scheduled by
//      that unit's default-priority initialisation, after all of the above.
// Unloading undoes them in the reverse order: the method table, the registration, then the memory
// manager for ZEMOTaviMeshBody, ZEMOTaviMesh and ZEMITaviMeshApi.
#pragma once

#include "tavi_memory.h"

#define ZEMO_LOAD_STEP(step) __attribute__((init_priority(200 + (step))))

enum {
    ZEMO_LOAD_API_MEMORY = 1,
    ZEMO_LOAD_MESH_MEMORY = 2,
    ZEMO_LOAD_BODY_MEMORY = 3,
    ZEMO_LOAD_REGISTRATION = 4,
};

// Holds the kernel's memory manager up for one source unit (`Unit`, a tag type named after it) from
// load to unload. Out of line, and with the kernel call kept from being a tail call, so that the
// kernel sees this unit's code as the caller.
template <typename Unit>
class memory_manager_user {
  public:
    __attribute__((noinline)) memory_manager_user() {
        initialize_mmgr_system();
        asm volatile("");
    }
    __attribute__((noinline)) ~memory_manager_user() {
        terminate_mmgr_system();
        asm volatile("");
    }
    memory_manager_user(const memory_manager_user&) = delete;
    memory_manager_user& operator=(const memory_manager_user&) = delete;
};
