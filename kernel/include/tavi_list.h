// Pointer lists.
#pragma once

#include "tavi_export.h"

// An ordered list of untyped pointers. add(pointer, 1) appends, also a pointer already listed.
// Positions name live entries only: after a removal the later entries move up, so positions 0 to
// count() - removed_count() - 1 name the live entries in order. Copies duplicate the pointer array
// (not what the pointers name). The array comes from the kernel's tracked memory, so add, the copy
// constructor and assignment may raise "no storage"; a failed call leaves the list as it was.
class VORTAVIDS_API LIST_HEADER {
  public:
    LIST_HEADER();
    LIST_HEADER(const LIST_HEADER& other);
    LIST_HEADER& operator=(const LIST_HEADER& other);
    ~LIST_HEADER();

    // Appends `entry` (flag 1) and returns its position; any other flag adds only an entry not
    // yet listed and returns the position of the one found. A null entry is refused with -1.
    int add(void* entry, int flag = 1);
    // Removes the entry at `position`; returns the position, or -1 when none is there.
    int remove(int position);
    // Removes the first live entry that names `entry`; returns its position, or -1.
    int remove(const void* entry);
    // The first position that names `entry`, or -1.
    int lookup(const void* entry) const;

    // Entries held, and how many of them are removed ones (always 0 here: removal compacts).
    int count() const { return count_; }
    int removed_count() const { return 0; }
    // The entry at `position`; null where the list holds nothing, negative positions included.
    void* operator[](int position) const;

    // A walk: init() then next() until it yields null visits the live entries in order.
    void init() const { cursor_ = 0; }
    void* next() const;

  private:
    void reserve(int capacity);
    void** entries_;
    int count_;
    int capacity_;
    mutable int cursor_;
};

class ENTITY;

// A list of entities in which each entity stands once, with constant-time lookup.
class VORTAVIDS_API ENTITY_LIST {
  public:
    ENTITY_LIST();
    ENTITY_LIST(const ENTITY_LIST& other);
    ENTITY_LIST& operator=(const ENTITY_LIST& other);
    ~ENTITY_LIST();

    // Adds `entity` unless it is listed; returns its position (-1 for null).
    int add(ENTITY* entity);
    int lookup(const ENTITY* entity) const;
    int count() const;
    ENTITY* operator[](int position) const;
    void clear();
    // Keeps the first `count` entries and drops the rest; allocates nothing.
    void truncate(int count);

    void init() const;
    ENTITY* next() const;

  private:
    struct index;
    LIST_HEADER list_;
    index* index_;
};
