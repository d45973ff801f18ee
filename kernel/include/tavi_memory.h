// Tracked memory: every block the kernel hands out is recorded with the source unit and line
// that asked for it, so that leaks can be counted and named.
#pragma once

#include <cstddef>

#include "tavi_export.h"

enum TaviMemType { TAVI_MEM_UNTYPED = 0, TAVI_MEM_PERMANENT = 1 };
enum TaviMemCall { TAVI_CALL_NEW = 0, TAVI_CALL_ARRAY = 10 };

// Gives a block of `size` bytes, aligned for any type, or raises the kernel's "no storage" error
// (a tavi_exception). Never returns null. A size that no allocation can give (as the one a negative
// count produces) raises the same error. Free the block with TAVI_STD_TYPE_OBJECT::operator
// delete[].
VORTAVIDS_API void* tavi_allocate(std::size_t size, TaviMemType type, TaviMemCall call,
                                  const char* unit, int line, int* file_slot);

// Base of every kernel-allocated object. Objects of derived classes are made with the tracked new:
//   new (TAVI_MEM_PERMANENT, "unit", __LINE__, &file_slot) T(...)
// and deleted with plain delete (the sized class-level delete). If the constructor raises, the
// matching placement delete gives the storage back.
class VORTAVIDS_API TAVI_OBJECT {
  public:
    static void* operator new(std::size_t size, TaviMemType type, const char* unit, int line,
                              int* file_slot);
    static void operator delete(void* block, TaviMemType type, const char* unit, int line,
                                int* file_slot) noexcept;
    static void operator delete(void* block, std::size_t size) noexcept;
};

// Owner of the array delete for blocks from tavi_allocate.
class VORTAVIDS_API TAVI_STD_TYPE_OBJECT {
  public:
    // Frees a block obtained from tavi_allocate; null is ignored.
    static void operator delete[](void* block) noexcept;
};

// The memory manager is brought up and down in nested pairs; only the outermost pair counts. The
// call record notes, for each call, the code address it was called from.
VORTAVIDS_API void initialize_mmgr_system();
VORTAVIDS_API void terminate_mmgr_system();
VORTAVIDS_API int tavi_mmgr_depth();

// Live totals of tracked memory: blocks and bytes handed out and not yet given back.
VORTAVIDS_API long long tavi_tracked_blocks();
VORTAVIDS_API long long tavi_tracked_bytes();
