// The restore registry: entity types known to save files.
#pragma once

#include "tavi_export.h"

class ENTITY;
class restore_def;

typedef ENTITY* (*restore_function)();

// Types directly below ENTITY register under this list head.
VORTAVIDS_API extern restore_def* ENTITY_subclasses;

// One registered type. Constructing it chains it under `parent_head` (the list head of the parent
// type's subclasses), assigns the type a kernel code of its own through `type_code`, and names the
// head under which types derived from it register (`subclasses`, which the kernel only reads).
// Destroying it takes the type out of the registry, wherever it stands in the chain. The
// registration keeps `name` itself, not a copy: the text must outlive it. Codes are never reused.
class VORTAVIDS_API restore_def {
  public:
    restore_def(restore_def*& parent_head, const char* name, int& type_code,
                restore_function restore, restore_def* const* subclasses);
    ~restore_def();
    restore_def(const restore_def&) = delete;
    restore_def& operator=(const restore_def&) = delete;

    const char* name() const { return name_; }
    int type_code() const { return code_; }
    restore_function restorer() const { return restore_; }
    // The registered type `name` among those chained under `head`, or null.
    static const restore_def* find(const restore_def* head, const char* name);
    const restore_def* first_subclass() const { return subclasses_ ? *subclasses_ : nullptr; }
    const restore_def* next() const { return next_; }

  private:
    restore_def** parent_head_;
    restore_def* next_;
    const char* name_;
    int code_;
    restore_function restore_;
    restore_def* const* subclasses_;
};
