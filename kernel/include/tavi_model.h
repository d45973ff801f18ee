// Model services for applications: saving and restoring, copying, deleting, undo and redo. Each
// runs inside the API bracket and reports failures in its outcome; a failed call leaves the model
// as it was.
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
