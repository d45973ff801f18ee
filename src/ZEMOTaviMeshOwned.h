// The mesh library's one idiom for "owned unless handed over": a std::unique_ptr with a small
// deleter. release() hands the object over to its new owner; a pointer that goes out of scope
// still owning it, when a kernel error passes, gives it back.
#pragma once

#include <memory>

#include "ZEMOTaviMesh.h"
#include "tavi_memory.h"

// Gives one reference on a triangle set back.
struct set_reference_deleter {
    void operator()(VOR_MESH* set) const { set->remove(); }
};

// The maker's or a reader's reference on a triangle set, until a mesh body's list takes it over.
using owned_set_reference = std::unique_ptr<VOR_MESH, set_reference_deleter>;

// Frees an array of tracked memory.
struct tracked_array_deleter {
    void operator()(void* values) const { TAVI_STD_TYPE_OBJECT::operator delete[](values); }
};

// An array of tracked memory, until a triangle set takes it over.
template <typename Value>
using owned_tracked_array = std::unique_ptr<Value, tracked_array_deleter>;
