// The kernel's entity: the base class of everything that lives in the model.
#pragma once

#include <cstdio>

#include "tavi_export.h"
#include "tavi_list.h"
#include "tavi_memory.h"
#include "tavi_methods.h"

class pattern;
class TRANSFORM;

// Why the kernel scans or copies entities.
enum SCAN_TYPE { SCAN_COPY = 0, SCAN_SAVE = 1, SCAN_RESTORE = 2, SCAN_DELETE = 3 };

// What a roll-back did to an entity, as roll_notify reports it.
enum BULLETIN_TYPE { BULLETIN_CREATE = 0, BULLETIN_CHANGE = 1, BULLETIN_DELETE = 2 };

// The kernel's type code of the entity level itself.
VORTAVIDS_API extern int ENTITY_TYPE;

// Maps the entities of a copy on request to their copies; the kernel fills it as it copies.
class VORTAVIDS_API pointer_map {
  public:
    pointer_map();
    ~pointer_map();
    pointer_map(const pointer_map&) = delete;
    pointer_map& operator=(const pointer_map&) = delete;
    void add(const ENTITY* original, ENTITY* copy);
    // The copy of `original`, or null.
    ENTITY* find(const ENTITY* original) const;

  private:
    struct table;
    table* table_;
};

// An entity. Entities are made with the tracked new and belong to the kernel from then on; only
// the kernel deletes them (the destructor is protected). While an API call's bulletin board is
// open, the kernel records every entity made, backed up (before each change) or lost, so that it
// can roll the call back and undo or redo it later.
//
// Roll-back exchanges the bytes of an entity and its roll-back copy (size() bytes): a derived class
// must hold no pointer into itself.
class VORTAVIDS_API ENTITY : public TAVI_OBJECT {
  public:
    ENTITY();
    // A new entity with the state of `other`'s entity part.
    ENTITY(const ENTITY& other);
    ENTITY& operator=(const ENTITY& other);

  private:
    // The roll-back copy: a new entity of the same type in the same state. The kernel owns it.
    virtual ENTITY* make_copy() const;

  protected:
    // Called on the live entity after a roll-back or roll-forward changed it.
    virtual void roll_notify(BULLETIN_TYPE type, ENTITY* other);
    virtual ~ENTITY();

  public:
    // The type code at `level` (0: the entity's own type; for ENTITY itself, ENTITY_TYPE at
    // level 0 and -1 at every other level).
    virtual int identity(int level = 0) const;
    virtual const char* type_name() const;
    // Byte size of the object, which roll-back exchanges.
    virtual unsigned int size() const;
    virtual void debug_ent(FILE* stream) const;
    virtual void save(ENTITY_LIST& list) const;
    // Adds to `list` the entities a copy or save must take along.
    virtual void copy_scan(ENTITY_LIST& list, SCAN_TYPE reason = SCAN_COPY, int flag = 0) const;
    virtual int is_deepcopyable() const;
    virtual ENTITY* copy_data(ENTITY_LIST& list, pointer_map* map = nullptr, int flag = 0,
                              SCAN_TYPE reason = SCAN_COPY) const;
    // Turns references written as list indices (by copy_data or a restore) into entities.
    virtual void fix_pointers(ENTITY* array[], SCAN_TYPE reason);
    // Dispatches a named method registered with ENTITY::add_method; 0 when none answers.
    virtual int call_method(const METHOD_ID& id, const METHOD_ARGS& args);
    // Gives the entity up: inside a bulletin board it is recorded as deleted (and deleted when the
    // history no longer needs it); outside any board it is deleted at once.
    virtual void lose();
    virtual void debug_scheme(FILE* stream, const char* prefix) const;

  protected:
    virtual int bulletin_no_change_vf(const ENTITY* other, int identical_comparator) const;
    virtual int holds_pattern() const;

  public:
    // Patterns are not part of the stand-in: these answer as an entity that is in none.
    virtual ENTITY* owner() const;
    virtual int deletable() const;
    virtual int patternable() const;
    virtual int is_pattern_child() const;
    virtual void set_pattern(pattern* pat, int reset_pattern = 1);
    virtual void get_all_patterns(LIST_HEADER& patterns);
    virtual void remove_pattern();
    virtual void remove_pattern_global();
    virtual void remove_from_pattern();
    virtual void remove_from_pattern_list();
    virtual void copy_pattern_down(ENTITY* target) const;
    virtual void attach_pattern_attrib(pattern* pat);
    // The entity's number in the kernel's debug list of its type; with flag 0 an entity not yet
    // numbered (or a type without a list) gives -1, otherwise it is numbered.
    virtual int lookup(int flag) const;
    // The stand-in has no geometry: entities are not moved.
    virtual void apply_transform(const TRANSFORM& transform, ENTITY_LIST& list, int negate = 0,
                                 int reset_pattern = 1);
    virtual int is_use_counted() const;
    virtual void add();
    virtual void remove(int lose_if_zero = 1);
    virtual int use_count() const;
    virtual void set_use_count(int count);
    virtual unsigned int full_size(int count_self = 1) const;

    // Asks for a roll-back copy before a change: the first time in an open bulletin board the
    // kernel makes it with make_copy, which must give an entity of this type and size (else the
    // argument error). Outside any board there is nothing to roll back to: no copy is made. The
    // call is recorded either way. Returns the entity.
    ENTITY* backup();

    // Method functions registered for all entities.
    static METHOD_FUNCTION add_method(const METHOD_ID& id, METHOD_FUNCTION function);

  protected:
    // Record framing and the entity level's own data.
    void save_begin(int flag) const;
    void save_common(ENTITY_LIST& list) const;
    void save_end(ENTITY_LIST& list) const;
    void restore_common();
    void copy_common(ENTITY_LIST& list, const ENTITY* from, pointer_map* map, int flag,
                     SCAN_TYPE reason);
    void fixup_copy(ENTITY* copy) const;
    void fix_common(ENTITY* array[], SCAN_TYPE reason);

  private:
    friend struct tavi_entity_access;
    int use_count_;
};

// Turns the stand-in of a reference (from read_ptr, or from index_ptr in copy_data) into the entity
// of `array` it names; null stays null.
VORTAVIDS_API ENTITY* fix_ptr(ENTITY* array[], ENTITY* reference);
// The stand-in of a reference to `entity` during a copy: its index in `list`.
VORTAVIDS_API ENTITY* index_ptr(const ENTITY* entity, const ENTITY_LIST& list);
