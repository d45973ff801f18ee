// The entity base class: its own data (the use count), its part in the bulletin board and the
// history, the save record framing, the debug numbering and the named methods of all entities.
#include "tavi_entity.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "history.h"
#include "save_session.h"
#include "tavi_debug.h"
#include "tavi_errors.h"
#include "tavi_internal.h"
#include "tavi_savefile.h"

// Gives entities their base behaviour: counting uses, joining and leaving the model, being saved,
// copied, rolled back and lost. The constructors and the destructor report to the history, which
// keeps the live set and the board's events. The methods add, remove and set_use_count call backup
// before they change the count, so that an open board holds the earlier state. Saving and copying
// pass through a _common step that handles just the data of this level. The functions in
// tavi_internal reach the class through one access struct, which lets the history delete and
// notify entities.
int ENTITY_TYPE = 1;

namespace {

int file_slot = 0;

METHOD_TABLE entity_method_table;

}  // namespace

// The kernel's own door to what ENTITY keeps protected or private.
struct tavi_entity_access {
    static void destroy(ENTITY* entity) { delete entity; }
    static ENTITY* make_copy(const ENTITY* entity) { return entity->make_copy(); }
    static void roll_notify(ENTITY* entity, ENTITY* other) {
        entity->roll_notify(BULLETIN_CHANGE, other);
    }
    // A failed read leaves the new entity to the restore's bulletin board, which deletes it.
    static ENTITY* restore_plain() {
        ENTITY* entity = new (TAVI_MEM_PERMANENT, "ENTITY", __LINE__, &file_slot) ENTITY();
        entity->restore_common();
        return entity;
    }
};

namespace tavi_internal {

void delete_entity(ENTITY* entity) {
    tavi_entity_access::destroy(entity);
}

// The history calls this after it has exchanged the bytes of the two objects, so `copy` then holds
// the state that was just replaced.
void notify_rolled(ENTITY* entity, ENTITY* copy) {
    tavi_entity_access::roll_notify(entity, copy);
}

ENTITY* restore_plain_entity() {
    return tavi_entity_access::restore_plain();
}

}  // namespace tavi_internal

// If entity_made throws, construction fails and no destructor runs, so entity_made itself takes
// back what it had entered.
ENTITY::ENTITY() : use_count_(0) {
    tavi_internal::storage_checked("ENTITY", [this] { tavi_internal::entity_made(this); });
}

// Inside a rollback_copy_scope entity_made returns at once, so a roll-back copy enters neither the
// live set nor the board. A copy constructed outside that scope is a new entity of the model.
ENTITY::ENTITY(const ENTITY& other) : TAVI_OBJECT(other), use_count_(other.use_count_) {
    tavi_internal::storage_checked("ENTITY", [this] { tavi_internal::entity_made(this); });
}

// Takes no backup, unlike the use-count methods: an assignment that a board must be able to undo
// needs a backup() call before it.
ENTITY& ENTITY::operator=(const ENTITY& other) {
    use_count_ = other.use_count_;
    return *this;
}

// Also removes the events that name this entity from the board and the stored states, so a direct
// delete cannot be undone.
ENTITY::~ENTITY() {
    tavi_internal::entity_gone(this);
}

// Builds a plain ENTITY, so a derived type that keeps this version is refused by the type check in
// backup.
ENTITY* ENTITY::make_copy() const {
    ENTITY* copy = new (TAVI_MEM_PERMANENT, "ENTITY", __LINE__, &file_slot) ENTITY(*this);
    fixup_copy(copy);
    return copy;
}

void ENTITY::roll_notify(BULLETIN_TYPE, ENTITY*) {}

int ENTITY::identity(int level) const {
    return level == 0 ? ENTITY_TYPE : -1;
}

const char* ENTITY::type_name() const {
    return tavi_internal::entity_id;
}

// Roll-back exchanges this many bytes from the start of the object, so a derived type has to
// return its own full size.
unsigned int ENTITY::size() const {
    return sizeof(ENTITY);
}

void ENTITY::debug_ent(FILE* stream) const {
    if (stream == nullptr) {
        return;
    }
    debug_title(type_name(), stream);
    tavi_fprintf(stream, "%d\n", lookup(1));
    debug_title("use count", stream);
    tavi_fprintf(stream, "%d\n", use_count_);
}

void ENTITY::save(ENTITY_LIST& list) const {
    save_begin(0);
    save_common(list);
    save_end(list);
}

// The entity level refers to no other entity.
void ENTITY::copy_scan(ENTITY_LIST&, SCAN_TYPE, int) const {}

int ENTITY::is_deepcopyable() const {
    return 1;
}

// The new entity starts with a count of 0 and copy_common then fills it in: a source used 3 times
// gives a copy whose count is 3.
ENTITY* ENTITY::copy_data(ENTITY_LIST& list, pointer_map* map, int flag, SCAN_TYPE reason) const {
    ENTITY* copy = new (TAVI_MEM_PERMANENT, "ENTITY", __LINE__, &file_slot) ENTITY();
    copy->copy_common(list, this, map, flag, reason);
    return copy;
}

void ENTITY::fix_pointers(ENTITY* array[], SCAN_TYPE reason) {
    fix_common(array, reason);
}

// A result of 0 may mean that the argument types differ, that no function is registered, or that
// the function itself returned 0.
int ENTITY::call_method(const METHOD_ID& id, const METHOD_ARGS& args) {
    // A function registered for one argument type must never see the record of another.
    if (std::strcmp(id.arg_type(), args.id()) != 0) {
        return 0;
    }
    const METHOD_FUNCTION function = entity_method_table.find(id);
    return function != nullptr ? function(this, args) : 0;
}

// With no board open, record_loss returns false and the entity is deleted here, so callers must
// not touch it afterwards. With a board open it only leaves the live set and stays allocated, so
// that rolling back can return it.
void ENTITY::lose() {
    tavi_internal::record("lose", this);
    const bool kept = tavi_internal::storage_checked(
        "ENTITY::lose", [this] { return tavi_internal::record_loss(this); });
    if (!kept) {
        tavi_internal::delete_entity(this);
    }
}

void ENTITY::debug_scheme(FILE*, const char*) const {}

int ENTITY::bulletin_no_change_vf(const ENTITY*, int) const {
    return 0;
}

int ENTITY::holds_pattern() const {
    return 0;
}

ENTITY* ENTITY::owner() const {
    return const_cast<ENTITY*>(this);
}

int ENTITY::deletable() const {
    return 1;
}

int ENTITY::patternable() const {
    return 0;
}

int ENTITY::is_pattern_child() const {
    return 0;
}

void ENTITY::set_pattern(pattern*, int) {}
void ENTITY::get_all_patterns(LIST_HEADER&) {}
void ENTITY::remove_pattern() {}
void ENTITY::remove_pattern_global() {}
void ENTITY::remove_from_pattern() {}
void ENTITY::remove_from_pattern_list() {}
void ENTITY::copy_pattern_down(ENTITY*) const {}
void ENTITY::attach_pattern_attrib(pattern*) {}

// Gives -1 when the debug map has no list for the type.
int ENTITY::lookup(int flag) const {
    DEBUG_LIST* list = dmap.address()->list_for(&ENTITY_TYPE, tavi_internal::entity_id, flag);
    return list != nullptr ? list->lookup(this, flag) : -1;
}

void ENTITY::apply_transform(const TRANSFORM&, ENTITY_LIST&, int, int) {}

int ENTITY::is_use_counted() const {
    return 0;
}

void ENTITY::add() {
    backup();
    ++use_count_;
}

void ENTITY::remove(int lose_if_zero) {
    backup();
    --use_count_;
    // The drop to zero only matters for types that override is_use_counted; at this level it
    // returns 0 and the entity stays. A counted entity at 1 goes to 0 and is lost, after which
    // `this` may already be deleted.
    if (lose_if_zero != 0 && use_count_ <= 0 && is_use_counted() != 0) {
        lose();
    }
}

int ENTITY::use_count() const {
    return use_count_;
}

void ENTITY::set_use_count(int count) {
    backup();
    use_count_ = count;
}

unsigned int ENTITY::full_size(int count_self) const {
    return count_self != 0 ? size() : 0;
}

// Has to run before the change it protects. For example, add() on a count of 2 first stores a copy
// holding 2, then sets 3; rolling back swaps the two, leaving 2 here and 3 in the copy for a redo.
ENTITY* ENTITY::backup() {
    return tavi_internal::storage_checked("ENTITY::backup", [this] {
        tavi_internal::record("backup", this);
        tavi_internal::call_point("backup");
        // One copy per board is enough: an entity made or already copied in the innermost board is
        // skipped.
        if (!tavi_internal::needs_rollback_copy(this)) {
            return this;
        }
        tavi_internal::record("make_copy", this);
        tavi_internal::call_point("make_copy");
        ENTITY* copy;
        {
            // The scope covers just the copying, so that entities constructed later are registered
            // again.
            tavi_internal::rollback_copy_scope scope;
            copy = tavi_entity_access::make_copy(this);
        }
        // Roll-back exchanges size() bytes of the two objects: a copy of another type or size
        // would corrupt both.
        if (typeid(*copy) != typeid(*this) || copy->size() != size()) {
            // No record owns the copy yet, so it has to be deleted before the error is raised.
            tavi_internal::delete_entity(copy);
            tavi_internal::raise_argument_error(
                std::string("backup: the roll-back copy of a ") + type_name() +
                " is not of its type; the type must override make_copy");
        }
        // From here the record owns the copy; if recording fails, record_change deletes it and
        // rethrows.
        tavi_internal::record_change(this, copy);
        return this;
    });
}

METHOD_FUNCTION ENTITY::add_method(const METHOD_ID& id, METHOD_FUNCTION function) {
    return entity_method_table.add(id, function);
}

void ENTITY::save_begin(int) const {
    write_int(tavi_internal::record_being_written());
}

void ENTITY::save_common(ENTITY_LIST&) const {
    write_id_level(tavi_internal::entity_id, 0);
    write_int(use_count_);
}

void ENTITY::save_end(ENTITY_LIST&) const {
    tavi_internal::write_record_end("ENTITY::save_end");
}

// Reads the count alone. The identifier that save_common writes in front of it must have been read
// already.
void ENTITY::restore_common() {
    use_count_ = read_int();
}

void ENTITY::copy_common(ENTITY_LIST&, const ENTITY* from, pointer_map*, int, SCAN_TYPE) {
    use_count_ = from->use_count_;
}

// The entity part of a roll-back copy is complete once assigned; it holds nothing to share.
void ENTITY::fixup_copy(ENTITY*) const {}

// The entity level holds no references to fix.
void ENTITY::fix_common(ENTITY*[], SCAN_TYPE) {}

struct pointer_map::table {
    std::unordered_map<const ENTITY*, ENTITY*> copies;
};

pointer_map::pointer_map()
    : table_(tavi_internal::storage_checked("pointer_map", [] { return new table; })) {}

pointer_map::~pointer_map() {
    delete table_;
}

// A second call with the same original replaces the earlier copy.
void pointer_map::add(const ENTITY* original, ENTITY* copy) {
    tavi_internal::storage_checked("pointer_map::add", [&] { table_->copies[original] = copy; });
}

ENTITY* pointer_map::find(const ENTITY* original) const {
    const auto found = table_->copies.find(original);
    return found == table_->copies.end() ? nullptr : found->second;
}

// Undoes index_ptr: references count from 1 so that 0 can stand for null. The entity at index 0 is
// saved as 1 and read back from array[0].
ENTITY* fix_ptr(ENTITY* array[], ENTITY* reference) {
    if (reference == nullptr) {
        return nullptr;
    }
    return array[reinterpret_cast<std::intptr_t>(reference) - 1];
}

ENTITY* index_ptr(const ENTITY* entity, const ENTITY_LIST& list) {
    if (entity == nullptr) {
        return nullptr;
    }
    // An entity missing from the list gives -1 + 1, the null reference.
    return reinterpret_cast<ENTITY*>(static_cast<std::intptr_t>(list.lookup(entity)) + 1);
}
