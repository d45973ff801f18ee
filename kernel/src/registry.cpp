// The restore registry. Client libraries register their types from static initialisation and
// unregister them from static destruction, possibly before or after this unit's own static objects
// are set up or torn down. Hence nothing here has a constructor or destructor that runs at load or
// unload: the list head and the code counter are constant-initialised plain values.
#include <cstring>

#include "tavi_internal.h"
#include "tavi_registry.h"

restore_def* ENTITY_subclasses = nullptr;

namespace {

// Codes are never reused, so a code read from a type that has since unregistered cannot be
// mistaken for a live type. They start far above ENTITY_TYPE and the other fixed kernel codes.
int next_type_code = 1000;

}  // namespace

restore_def::restore_def(restore_def*& parent_head, const char* name, int& type_code,
                         restore_function restore, restore_def* const* subclasses)
    : parent_head_(&parent_head),
      next_(parent_head),
      name_(name),
      code_(next_type_code),
      restore_(restore),
      subclasses_(subclasses) {
    tavi_internal::record("restore_def", this, {}, name);
    ++next_type_code;
    type_code = code_;
    parent_head = this;
}

restore_def::~restore_def() {
    tavi_internal::record("~restore_def", this, {}, name_);
    for (restore_def** link = parent_head_; *link != nullptr; link = &(*link)->next_) {
        if (*link == this) {
            *link = next_;
            return;
        }
    }
}

const restore_def* restore_def::find(const restore_def* head, const char* name) {
    for (const restore_def* def = head; def != nullptr; def = def->next_) {
        if (std::strcmp(def->name_, name) == 0) {
            return def;
        }
    }
    return nullptr;
}
