// Named-method tables. A table may be a static object of a client library that is filled from that
// library's static initialisation before the table's own turn comes, and emptied at unload after
// the memory manager is gone: so the table starts from its constant-initialised empty state and its
// entries come from the plain heap, not from tracked memory.
#include <cstring>

#include "tavi_internal.h"
#include "tavi_methods.h"

METHOD_ARGS::~METHOD_ARGS() = default;

struct METHOD_TABLE::entry {
    const char* name;
    const char* arg_type;
    METHOD_FUNCTION function;
    entry* next;

    bool answers(const METHOD_ID& id) const {
        return std::strcmp(name, id.name()) == 0 && std::strcmp(arg_type, id.arg_type()) == 0;
    }
};

METHOD_TABLE::~METHOD_TABLE() {
    tavi_internal::record("~METHOD_TABLE", this);
    while (head_ != nullptr) {
        entry* doomed = head_;
        head_ = doomed->next;
        delete doomed;
    }
}

METHOD_FUNCTION METHOD_TABLE::add(const METHOD_ID& id, METHOD_FUNCTION function) {
    for (entry* e = head_; e != nullptr; e = e->next) {
        if (e->answers(id)) {
            METHOD_FUNCTION replaced = e->function;
            e->function = function;
            return replaced;
        }
    }
    head_ = tavi_internal::storage_checked("METHOD_TABLE::add", [&] {
        return new entry{id.name(), id.arg_type(), function, head_};
    });
    return nullptr;
}

METHOD_FUNCTION METHOD_TABLE::find(const METHOD_ID& id) const {
    for (const entry* e = head_; e != nullptr; e = e->next) {
        if (e->answers(id)) {
            return e->function;
        }
    }
    return nullptr;
}
