// The mesh body entity.
#pragma once

#include <cstdio>

#include "ZEMOTaviMeshExport.h"
#include "tavi_entity.h"
#include "tavi_list.h"
#include "tavi_methods.h"
#include "tavi_registry.h"

class VOR_MESH;

// The kernel's type code of mesh bodies: 0 until the library's registration of "meshbody" runs at
// load, the kernel's code from then on.
ZEMO_TAVI_MESH_API extern int MESHBODY_TYPE;
// The list head under which types derived from MESHBODY register. The library never writes it.
ZEMO_TAVI_MESH_API extern restore_def* MESHBODY_subclasses;

// A kernel entity whose whole content is an ordered list of triangle sets.
//
// Ownership. The kernel owns every mesh body; only it deletes one. Each entry of mesh_list holds
// one reference on its triangle set: add_mesh takes over the caller's reference, remove_mesh hands
// it back to the caller, and the destructor releases every reference still listed.
//
// Copies. Every copy (a roll-back copy, a copy on request, the copy constructor and the copy
// assignment) lists the very same triangle sets in the same order and takes a reference of its own
// on each; no coordinate is copied. An assignment gives up the references the left-hand body held.
//
// Roll-back. Every change that add_mesh, remove_mesh, copy_common and the restore make to the list
// is preceded by backup(); a refused call (-1) asks for none. The copy assignment asks for none. A
// roll-back restores which sets are listed, not their contents.
//
// Errors. -1 for a null set, a position outside 0 to mesh_count() - 1, an identity level above 1,
// or lookup with flag 0 before the debug list of mesh bodies exists; kernel errors pass out as the
// kernel's tavi_exception. Threads: none.
class ZEMO_TAVI_MESH_API MESHBODY : public ENTITY {
  public:
    MESHBODY();
    MESHBODY(const MESHBODY& other);
    MESHBODY& operator=(const MESHBODY& other);

  private:
    // The deleter of a copy being built: it deletes a copy whose building failed, giving back
    // exactly the references it took.
    class unfinished_copy;

    ENTITY* make_copy() const override;

  protected:
    ~MESHBODY() override;

  public:
    int identity(int level = 0) const override;
    const char* type_name() const override;
    unsigned int size() const override;
    void debug_ent(FILE* stream) const override;
    void save(ENTITY_LIST& list) const override;
    void copy_scan(ENTITY_LIST& list, SCAN_TYPE reason = SCAN_COPY, int flag = 0) const override;
    int is_deepcopyable() const override;
    ENTITY* copy_data(ENTITY_LIST& list, pointer_map* map = nullptr, int flag = 0,
                      SCAN_TYPE reason = SCAN_COPY) const override;
    void fix_pointers(ENTITY* array[], SCAN_TYPE reason) override;
    int call_method(const METHOD_ID& method_id, const METHOD_ARGS& method_args) override;
    void lose() override;
    int lookup(int flag) const override;

    // Appends `set`, taking over the caller's reference; -1 for null.
    int add_mesh(VOR_MESH* set);
    // Removes the set at `position`, handing its reference to the caller; -1 out of range.
    int remove_mesh(int position);
    // Removes the first entry naming `set`, handing its reference to the caller; -1 for null.
    int remove_mesh(VOR_MESH* set);
    // The set at `position` (from 0, in the order added), or null where there is none.
    VOR_MESH* get_mesh(int position);
    int mesh_count() const;

    // Reads the mesh body's part of a record: the entity's data, the count, the triangle sets.
    void restore_common();

    static METHOD_FUNCTION add_method(const METHOD_ID& method_id, METHOD_FUNCTION function);

  protected:
    // Writes the mesh body's part of a record: its identifier, the entity's data, the count and
    // one triangle-set record per set, in list order.
    void save_common(ENTITY_LIST& list) const;
    void copy_common(ENTITY_LIST& list, const MESHBODY* from, pointer_map* map, int flag,
                     SCAN_TYPE reason);
    void fixup_copy(MESHBODY* copy) const;
    void fix_common(ENTITY* array[], SCAN_TYPE reason);

    LIST_HEADER mesh_list;
};

// 1 when `ent` is a mesh body or of a type derived from it (its identity(1) is MESHBODY_TYPE).
ZEMO_TAVI_MESH_API int is_MESHBODY(const ENTITY* ent);
