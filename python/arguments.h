// What the module's functions take besides arrays: paths and entity handles.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "entities.h"

// True for str, bytes and os.PathLike objects.
bool is_path(pybind11::handle argument);
// The file-system path, encoded as the operating system takes it (os.fsencode); ValueError for a
// path with an embedded NUL.
std::string path_of(pybind11::handle argument);

// One Entity, or an iterable of them, as the Python objects (which keep the handles alive while
// the GIL is released) and the handles themselves; TypeError for anything else.
struct entity_handles {
    std::vector<pybind11::object> objects;
    std::vector<Entity*> handles;
};
entity_handles entity_handles_of(pybind11::handle entities);

// Under the kernel lock: the handles' entities, each still part of the model, else
// DeletedEntityError.
std::vector<ENTITY*> live_entities_of(const std::vector<Entity*>& handles);
