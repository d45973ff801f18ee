// Debug output of entities.
#pragma once

#include <cstdio>

#include "tavi_export.h"
#include "tavi_memory.h"

class ENTITY;

// printf to `stream`; nothing when the stream is null.
VORTAVIDS_API int tavi_fprintf(FILE* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Prints the leader and `title`, padded, with no line end: the value follows on the same line.
VORTAVIDS_API void debug_title(const char* title, FILE* stream);
// The text that opens a line of debug output.
VORTAVIDS_API const char* debug_leader();
VORTAVIDS_API void debug_newline(FILE* stream);

// Numbers the entities of one type for debug output, in the order they are first looked up
// (0, 1, 2 ...). The list keeps a copy of its name in tracked memory; a constructor that raises
// leaves nothing behind. Entities are known by address and never forgotten: an entity made where a
// deleted one stood takes over its number.
class VORTAVIDS_API DEBUG_LIST : public TAVI_OBJECT {
  public:
    explicit DEBUG_LIST(const char* name);
    ~DEBUG_LIST();
    DEBUG_LIST(const DEBUG_LIST&) = delete;
    DEBUG_LIST& operator=(const DEBUG_LIST&) = delete;
    const char* name() const;
    // The entity's number; an entity not yet listed gives -1 with flag 0 and is listed otherwise.
    int lookup(const ENTITY* entity, int flag);
    int count() const;

  private:
    struct numbers;
    char* name_;
    numbers* numbers_;
};

// A map from untyped keys to untyped values.
class VORTAVIDS_API VoidVoidMap {
  public:
    VoidVoidMap();
    ~VoidVoidMap();
    VoidVoidMap(const VoidVoidMap&) = delete;
    VoidVoidMap& operator=(const VoidVoidMap&) = delete;
    // The value stored under `key`, or null.
    void* get(const void* key) const;

  protected:
    void set(const void* key, void* value);
    struct table;
    table* table_;
};

// The debug lists of the model, one for each type, kept under a key of the type's choosing. The
// map owns its lists: it deletes them when cleared, and put deletes a different list that it
// replaces. A list must be stored under one key only.
class VORTAVIDS_API debug_map : public VoidVoidMap {
  public:
    ~debug_map();
    void put(const void* key, DEBUG_LIST* list);
    // The list kept under `key`. When there is none, a non-zero `flag` makes a new list named
    // `name` and keeps it there; a zero `flag` gives null.
    DEBUG_LIST* list_for(const void* key, const char* name, int flag);
    // Deletes every list.
    void clear();
};

// Where the current debug map is held: it is made on first use and never destroyed, so it is
// usable during static destruction.
class VORTAVIDS_API debug_map_holder {
  public:
    debug_map* address();
};
VORTAVIDS_API extern debug_map_holder dmap;
