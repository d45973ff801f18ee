// Model services for applications: saving and restoring, copying, deleting, undo and redo. Each
// runs inside the API bracket and reports failures in its outcome; a failed call leaves the model
// as it was. Beside them, the one query that needs no bracket: whether an entity is in the model.
#pragma once

#include <cstdio>

#include "tavi_api.h"
#include "tavi_entity.h"
#include "tavi_export.h"

// Writes `entities`, and every entity they refer to, to `file` (text_mode 1: text, 0: binary): a
// header with the format identifier, its version and the number of records, one record per entity,
// references between entities as record indices, and an end marker. The stream is flushed, not
// closed.
VORTAVIDS_API outcome api_save_entities(FILE* file, int text_mode, const ENTITY_LIST& entities);
// Reads a save file written by api_save_entities and adds every entity it makes to `entities`.
// A file that is cut short, malformed, of an unknown record type or of a newer version gives an
// error whose text says what and where, and the model is left as it was.
VORTAVIDS_API outcome api_restore_entities(FILE* file, int text_mode, ENTITY_LIST& entities);
// Copies `entity` and the entities it refers to; `copy` receives the copy of `entity`.
VORTAVIDS_API outcome api_copy_entity(ENTITY* entity, ENTITY*& copy);
// Deletes `entity` from the model; it can be brought back by api_undo until the history is pruned.
VORTAVIDS_API outcome api_delete_entity(ENTITY* entity);
// Rolls back up to `states` states of the history; `undone` receives how many were.
VORTAVIDS_API outcome api_undo(int states, int& undone);
// Rolls forward up to `states` undone states; `redone` receives how many were.
VORTAVIDS_API outcome api_redo(int states, int& redone);
// Gives up the whole history: roll-back copies and deleted entities are freed.
VORTAVIDS_API outcome api_prune_history();
// Prints the entity's debug output to `stream`.
VORTAVIDS_API outcome api_debug_entity(ENTITY* entity, FILE* stream);
// Whether `entity` is part of the model now: true from its construction until it is lost, deleted
// or taken out by a roll-back or an undo (and again once a redo or undo brings it back); false for
// null, for a roll-back copy and for an address the model does not hold. The pointer is never
// followed, so it may dangle: an application that keeps entity pointers across undo, redo and
// pruning asks here before it touches one. An address that the kernel has freed and given to a new
// entity answers for the new one. Constant time; never fails.
VORTAVIDS_API bool is_live_entity(const ENTITY* entity) noexcept;
