// The mesh body entity: an ordered list of shared triangle sets, with its save record, its type
// registration and its copies.
#include "ZEMOTaviMeshBody.h"

#include <cstring>
#include <memory>

#include "ZEMOTaviMesh.h"
#include "ZEMOTaviMeshLoad.h"
#include "ZEMOTaviMeshOwned.h"
#include "tavi_debug.h"
#include "tavi_savefile.h"

// Keeps an ordered list of triangle sets that several bodies may share, with one reference held
// for each list entry. The list stores bare pointers, so whoever puts an entry in must settle the
// reference: add_mesh takes over the caller's, while the copying paths share the sets and take new
// ones. The destructor gives them all back. Changes through add_mesh, remove_mesh and copy_common
// call ENTITY::backup() before they touch the list. Saving writes the sets inline, and
// restore_common rebuilds them through add_mesh.
int MESHBODY_TYPE = 0;
restore_def* MESHBODY_subclasses = nullptr;

namespace {

int file_slot = 0;

struct ZEMOTaviMeshBody_unit;
memory_manager_user<ZEMOTaviMeshBody_unit> memory_manager ZEMO_LOAD_STEP(ZEMO_LOAD_BODY_MEMORY);

ENTITY* restore_meshbody();

// Registered at load, before any mesh body exists; it assigns MESHBODY_TYPE.
restore_def meshbody_restore_def ZEMO_LOAD_STEP(ZEMO_LOAD_REGISTRATION)(ENTITY_subclasses,
                                                                        "meshbody", MESHBODY_TYPE,
                                                                        restore_meshbody,
                                                                        &MESHBODY_subclasses);

// Constant-initialised, so add_method works even from another unit's static initialisation. Its
// destruction is scheduled by this unit's default-priority initialisation, after every load step,
// so unloading destroys it first.
METHOD_TABLE meshbody_method_table;

VOR_MESH* set_of(void* entry) {
    return static_cast<VOR_MESH*>(entry);
}

// The position is kept in the list itself, so a visit must not start another walk over the same
// list. A null entry ends the walk; add_mesh lets no null in.
template <typename Visit>
void for_each_set(const LIST_HEADER& list, Visit visit) {
    list.init();
    for (void* entry = list.next(); entry != nullptr; entry = list.next()) {
        visit(set_of(entry));
    }
}

void take_reference_on_each(const LIST_HEADER& list) {
    for_each_set(list, [](VOR_MESH* set) { set->add(); });
}

// Afterwards the list may name deleted sets, so it must be discarded, not walked again.
void release_each(const LIST_HEADER& list) {
    for_each_set(list, [](VOR_MESH* set) { set->remove(); });
}

MESHBODY* new_mesh_body() {
    return new (TAVI_MEM_PERMANENT, "ZEMOTaviMeshBody", __LINE__, &file_slot) MESHBODY();
}

ENTITY* restore_meshbody() {
    MESHBODY* body = new_mesh_body();
    body->restore_common();
    return body;
}

}  // namespace

// Deletes a new mesh body whose building failed: a roll-back copy that failed never reaches the
// kernel, so nothing else would free it. When `references_held` is false the list names sets on
// which the body holds no reference yet (make_copy assigns the list before fixup_copy takes them),
// so those entries are dropped unreleased.
class MESHBODY::unfinished_copy {
  public:
    explicit unfinished_copy(bool references_held) : references_held_(references_held) {}
    void operator()(MESHBODY* body) const {
        // Emptied first because ~MESHBODY releases every set still listed, which would take away
        // references that belong to the original body.
        if (!references_held_) {
            while (body->mesh_count() > 0) {
                body->mesh_list.remove(body->mesh_count() - 1);
            }
        }
        delete body;
    }

  private:
    bool references_held_;
};

MESHBODY::MESHBODY() : ENTITY(), mesh_list() {}

MESHBODY::MESHBODY(const MESHBODY& other) : ENTITY(other), mesh_list(other.mesh_list) {
    // Both bodies now list the same sets: one with count 1 goes to 2, and its arrays are not
    // duplicated.
    take_reference_on_each(mesh_list);
}

MESHBODY& MESHBODY::operator=(const MESHBODY& other) {
    if (this == &other) {
        return *this;
    }
    const LIST_HEADER previous(mesh_list);
    ENTITY::operator=(other);
    mesh_list = other.mesh_list;
    // New references come before the old ones go. A set in both lists with count 1 goes to 2 and
    // back to 1; in the other order it would reach 0 and be deleted while still listed.
    take_reference_on_each(mesh_list);
    release_each(previous);
    return *this;
}

MESHBODY::~MESHBODY() {
    release_each(mesh_list);
}

// --- The list ---------------------------------------------------------------------------------

int MESHBODY::add_mesh(VOR_MESH* set) {
    // The set's count is not raised: on success the caller's reference belongs to the body, and a
    // caller that wants to keep its own must call add() first.
    if (set == nullptr) {
        return -1;
    }
    ENTITY::backup();
    return mesh_list.add(set, 1);
}

int MESHBODY::remove_mesh(int position) {
    // Checked before the backup, so a refused position records no change. With 3 sets, 0 to 2 are
    // accepted.
    if (position < 0 || position >= mesh_count()) {
        return -1;
    }
    ENTITY::backup();
    // Only the list entry goes. The set's count stays as it is, so the reference that the entry
    // stood for passes to the caller.
    return mesh_list.remove(position);
}

int MESHBODY::remove_mesh(VOR_MESH* set) {
    if (set == nullptr) {
        return -1;
    }
    ENTITY::backup();
    return mesh_list.remove(set);
}

VOR_MESH* MESHBODY::get_mesh(int position) {
    return set_of(mesh_list[position]);
}

int MESHBODY::mesh_count() const {
    // count() still includes removed entries: 5 entries with 2 removed make 3 sets.
    return mesh_list.count() - mesh_list.removed_count();
}

// --- Type, debug output, dispatch -------------------------------------------------------------

int MESHBODY::identity(int level) const {
    // Levels 0 and 1 give MESHBODY_TYPE and higher ones -1. Negative levels climb to the base: -1
    // asks ENTITY for its level 0, -2 for its level -1.
    if (level < 0) {
        return ENTITY::identity(level + 1);
    }
    if (level <= 1) {
        return MESHBODY_TYPE;
    }
    return -1;
}

int is_MESHBODY(const ENTITY* ent) {
    // Level 1, not 0, because a derived type answers level 0 with its own code and should still
    // count as a mesh body here.
    return ent != nullptr && ent->identity(1) == MESHBODY_TYPE ? 1 : 0;
}

const char* MESHBODY::type_name() const {
    return "meshbody";
}

unsigned int MESHBODY::size() const {
    return sizeof(MESHBODY);
}

void MESHBODY::debug_ent(FILE* stream) const {
    ENTITY::debug_ent(stream);
    if (stream == nullptr) {
        return;
    }
    debug_title("MESHBODY type", stream);
    tavi_fprintf(stream, "MESH count: %d\n", mesh_count());
    for_each_set(mesh_list, [stream](VOR_MESH* set) { set->debug(debug_leader(), stream); });
    debug_newline(stream);
}

int MESHBODY::lookup(int flag) const {
    DEBUG_LIST* list = dmap.address()->list_for(&MESHBODY_TYPE, "meshbody", flag);
    return list != nullptr ? list->lookup(this, flag) : -1;
}

void MESHBODY::lose() {
    ENTITY::lose();
}

int MESHBODY::call_method(const METHOD_ID& method_id, const METHOD_ARGS& method_args) {
    // A function must not receive arguments of another type than its method id declares; 0 is
    // returned without looking further.
    if (std::strcmp(method_id.arg_type(), method_args.id()) != 0) {
        return 0;
    }
    const METHOD_FUNCTION function = meshbody_method_table.find(method_id);
    // The table is shared by all mesh bodies; a method not found in it is passed on to ENTITY.
    if (function != nullptr) {
        return function(this, method_args);
    }
    return ENTITY::call_method(method_id, method_args);
}

METHOD_FUNCTION MESHBODY::add_method(const METHOD_ID& method_id, METHOD_FUNCTION function) {
    return meshbody_method_table.add(method_id, function);
}

// --- Persistence ------------------------------------------------------------------------------

void MESHBODY::save(ENTITY_LIST& list) const {
    ENTITY::save_begin(0);
    save_common(list);
    ENTITY::save_end(list);
}

void MESHBODY::save_common(ENTITY_LIST& list) const {
    write_id_level("meshbody", 1);
    ENTITY::save_common(list);
    // restore_common reads this many records back, so the count must equal the number of sets
    // written below. One set of 4 vertices and 2 triangles gives 1, then 4, 2, 12 reals and 6
    // ints.
    write_int(mesh_count());
    for_each_set(mesh_list, [](VOR_MESH* set) { set->save_data(); });
}

void MESHBODY::restore_common() {
    ENTITY::restore_common();
    const int count = read_int();
    for (int read = 0; read < count; ++read) {
        owned_set_reference set(new (TAVI_MEM_PERMANENT, "ZEMOTaviMeshBody", __LINE__, &file_slot)
                                    VOR_MESH());
        // Filled before it is listed, so a record that fails to read never leaves a half-read set
        // in the body; the guard gives its reference back.
        set->restore_data();
        add_mesh(set.get());
        // Only after add_mesh has succeeded does the body own the reference, and the guard must
        // let go of it.
        set.release();
    }
}

// --- Copies -----------------------------------------------------------------------------------

ENTITY* MESHBODY::make_copy() const {
    std::unique_ptr<MESHBODY, unfinished_copy> copy(new_mesh_body(), unfinished_copy(false));
    // Assigns the ENTITY part alone. MESHBODY's own assignment would already take references, and
    // fixup_copy would then take a second one for each entry.
    static_cast<ENTITY&>(*copy) = *this;
    copy->mesh_list = mesh_list;
    fixup_copy(copy.get());
    return copy.release();
}

void MESHBODY::fixup_copy(MESHBODY* copy) const {
    ENTITY::fixup_copy(copy);
    if (copy == nullptr) {
        return;
    }
    // Completes make_copy, which has only copied the pointers: a set with count 1 goes to 2.
    take_reference_on_each(copy->mesh_list);
}

ENTITY* MESHBODY::copy_data(ENTITY_LIST& list, pointer_map* map, int flag, SCAN_TYPE reason) const {
    // Here true, unlike in make_copy, since copy_common takes a reference along with each entry it
    // adds.
    std::unique_ptr<MESHBODY, unfinished_copy> copy(new_mesh_body(), unfinished_copy(true));
    copy->copy_common(list, this, map, flag, reason);
    return copy.release();
}

void MESHBODY::copy_common(ENTITY_LIST& list, const MESHBODY* from, pointer_map* map, int flag,
                           SCAN_TYPE reason) {
    ENTITY::copy_common(list, from, map, flag, reason);
    // The sets `from` lists now, by position: a body copied onto itself appends each set once
    // instead of walking into what it appends.
    const int count = from->mesh_count();
    // Copying a body with 2 sets onto itself ends with 4 entries, and each set has one reference
    // more.
    for (int position = 0; position < count; ++position) {
        VOR_MESH* set = set_of(from->mesh_list[position]);
        ENTITY::backup();
        mesh_list.add(set, 1);
        set->add();
    }
}

void MESHBODY::copy_scan(ENTITY_LIST& list, SCAN_TYPE reason, int flag) const {
    ENTITY::copy_scan(list, reason, flag);
}

int MESHBODY::is_deepcopyable() const {
    return 0;
}

void MESHBODY::fix_pointers(ENTITY* array[], SCAN_TYPE reason) {
    fix_common(array, reason);
}

void MESHBODY::fix_common(ENTITY* array[], SCAN_TYPE reason) {
    // The sets are restored inline, not as entity pointers, so the list adds nothing to fix here.
    ENTITY::fix_common(array, reason);
}
