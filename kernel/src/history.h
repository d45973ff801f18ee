// The model's roll-back state, shared by the entity, API and model units: the live set, the open
// bulletin boards and the history of states.
//
// Ownership. The history owns the roll-back copies it records, the entities lost in its states
// and the entities created in undone states; it deletes them when it gives the records up. Live
// entities belong to the model; clear_model deletes them.
#pragma once

#include "tavi_entity.h"

namespace tavi_internal {

// Entity bookkeeping, called by ENTITY's constructors and destructor.
void entity_made(ENTITY* entity);
void entity_gone(ENTITY* entity);
// Never touches the entity: it may be freed.
bool is_live(const ENTITY* entity) noexcept;

// While one exists, the kernel is building a roll-back copy: such a copy is not an entity of the
// model.
class rollback_copy_scope {
  public:
    rollback_copy_scope();
    ~rollback_copy_scope();
    rollback_copy_scope(const rollback_copy_scope&) = delete;
    rollback_copy_scope& operator=(const rollback_copy_scope&) = delete;

  private:
    bool previous_;
};

// The bulletin board.
// Whether backing `entity` up now needs a roll-back copy: a board is open and the innermost one
// has neither made the entity nor copied it yet.
bool needs_rollback_copy(const ENTITY* entity);
// Records the roll-back copy of `entity`; the board owns `copy` from then on, and deletes it when
// recording fails.
void record_change(ENTITY* entity, ENTITY* copy);
// Records that `entity` was given up; it leaves the live set. False when no board is open.
bool record_loss(ENTITY* entity);
void open_board();
// Obtains what closing the innermost board successfully needs (room in the board around it, or in
// the history for one more state). It may fail, for want of storage, and then changes nothing;
// the board must then be closed as failed.
void make_room_to_close(bool discard);
// Closes the innermost board; it cannot fail. A failed one, or one closed while an exception
// leaves the call, is rolled back at once; a successful outermost one becomes a state of the
// history (the undone states are discarded first), or is given up when `discard` is set. A
// successful close needs make_room_to_close first.
void close_board(bool failed, bool discard);

// The history of states.
int undo_states(int states);
int redo_states(int states);
void prune_history();

// Implemented in entity.cpp, where ENTITY's protected members are reachable.
void notify_rolled(ENTITY* entity, ENTITY* copy);

}  // namespace tavi_internal
