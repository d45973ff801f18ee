// Model services: saving and restoring entities, copying, deleting, undo and redo, debug output.
// Each runs inside the API bracket, so a failure rolls back whatever the call had made. The save
// file's layout is described in kernel/README.md ("Save files").
#include "tavi_model.h"

#include <memory>
#include <string>
#include <vector>

#include "history.h"
#include "save_session.h"
#include "scope_exit.h"
#include "stream_mode.h"
#include "tavi_errors.h"
#include "tavi_internal.h"
#include "tavi_savefile.h"

namespace {

TaviFileMode file_mode(int text_mode) {
    return text_mode != 0 ? TAVI_FILE_TEXT : TAVI_FILE_BINARY;
}

// Adds every entity that the listed ones take along; the list grows as it is walked.
void gather(ENTITY_LIST& list, SCAN_TYPE reason) {
    for (int i = 0; i < list.count(); ++i) {
        list[i]->copy_scan(list, reason, 0);
    }
}

void delete_refusal(ENTITY* entity) {
    if (entity == nullptr) {
        tavi_internal::raise_argument_error("api_delete_entity: expected an entity, found null");
    }
    if (!tavi_internal::is_live(entity)) {
        tavi_internal::raise_argument_error(
            "api_delete_entity: expected an entity of the model, found one already deleted");
    }
}

// A model service's body inside the API bracket, with a standard container's exhaustion reported
// as the kernel's no-storage error.
template <typename Body>
outcome model_service(const char* name, Body&& body) {
    return api_bracket(
        [&](outcome& result) { tavi_internal::storage_checked(name, [&] { body(result); }); });
}

// Moves through the history by up to `states` states with `move`. Undo and redo are no
// bulletin-board changes, so a call that fails after its body (in its bracket's closing steps, or
// by an exception that leaves it) moves back with `reverse`, leaving the history as it was.
outcome move_through_history(const char* call, int states, int& moved, int (*move)(int),
                             int (*reverse)(int)) {
    int done = 0;
    zemo::scope_exit move_back([&] {
        if (done > 0) {
            reverse(done);
            moved = 0;
        }
    });
    outcome result = model_service(call, [&](outcome&) {
        if (states < 0) {
            tavi_internal::raise_argument_error(
                std::string(call) + ": expected a number of states of at least 0, found " +
                std::to_string(states));
        }
        done = move(states);
        moved = done;
    });
    if (result.ok()) {
        move_back.release();
    }
    return result;
}

}  // namespace

outcome api_save_entities(FILE* file, int text_mode, const ENTITY_LIST& entities) {
    return model_service("api_save_entities", [&](outcome&) {
        if (file == nullptr) {
            tavi_internal::raise_argument_error(
                "api_save_entities: expected a stream to write to, found null");
        }
        ENTITY_LIST list(entities);
        gather(list, SCAN_SAVE);
        const tavi_internal::binary_stream_scope binary(file, text_mode == 0);
        tavi_internal::save_session session(
            std::unique_ptr<FileInterface>(tavi_open_writer(file, file_mode(text_mode))));
        session.write_header(list.count());
        for (int i = 0; i < list.count(); ++i) {
            session.write_record(*list[i], i, list);
        }
        session.write_end();
    });
}

outcome api_restore_entities(FILE* file, int text_mode, ENTITY_LIST& entities) {
    const int listed_before = entities.count();
    // A call that failed after its body, or that an exception leaves, has deleted what it made:
    // the caller's list must not name it.
    zemo::scope_exit unlist([&] { entities.truncate(listed_before); });
    outcome result = model_service("api_restore_entities", [&](outcome&) {
        if (file == nullptr) {
            tavi_internal::raise_argument_error(
                "api_restore_entities: expected a stream to read from, found null");
        }
        const tavi_internal::binary_stream_scope binary(file, text_mode == 0);
        tavi_internal::save_session session(
            tavi_internal::open_save_reader(file, file_mode(text_mode)));
        const int count = session.read_header();
        // The count comes from the file: entities are made one record at a time, never ahead.
        for (int i = 0; i < count; ++i) {
            session.read_record(i);
        }
        session.read_end();
        std::vector<ENTITY*>& restored = session.records();
        for (ENTITY* entity : restored) {
            entity->fix_pointers(restored.data(), SCAN_RESTORE);
        }
        // Listed inside the bracket, so that a list that cannot grow fails the call like any
        // other error and rolls the restore back.
        for (ENTITY* entity : restored) {
            entities.add(entity);
        }
    });
    if (result.ok()) {
        unlist.release();
    }
    return result;
}

outcome api_copy_entity(ENTITY* entity, ENTITY*& copy) {
    ENTITY* made = nullptr;
    outcome result = model_service("api_copy_entity", [&](outcome&) {
        if (entity == nullptr) {
            tavi_internal::raise_argument_error("api_copy_entity: expected an entity, found null");
        }
        ENTITY_LIST list;
        list.add(entity);
        gather(list, SCAN_COPY);
        pointer_map map;
        std::vector<ENTITY*> copies;
        copies.reserve(static_cast<std::size_t>(list.count()));
        for (int i = 0; i < list.count(); ++i) {
            ENTITY* copied = list[i]->copy_data(list, &map, 0, SCAN_COPY);
            copies.push_back(copied);
            map.add(list[i], copied);
        }
        for (ENTITY* copied : copies) {
            copied->fix_pointers(copies.data(), SCAN_COPY);
        }
        made = copies.front();
    });
    if (result.ok()) {
        copy = made;
    }
    return result;
}

outcome api_delete_entity(ENTITY* entity) {
    return model_service("api_delete_entity", [&](outcome&) {
        delete_refusal(entity);
        entity->lose();
    });
}

outcome api_undo(int states, int& undone) {
    return move_through_history("api_undo", states, undone, tavi_internal::undo_states,
                                tavi_internal::redo_states);
}

outcome api_redo(int states, int& redone) {
    return move_through_history("api_redo", states, redone, tavi_internal::redo_states,
                                tavi_internal::undo_states);
}

outcome api_prune_history() {
    // Pruning frees what it gives up and cannot be reversed: it runs once the call has
    // succeeded, and it cannot fail (it only deletes).
    outcome result = api_bracket([](outcome&) {});
    if (result.ok()) {
        tavi_internal::prune_history();
    }
    return result;
}

outcome api_debug_entity(ENTITY* entity, FILE* stream) {
    return model_service("api_debug_entity", [&](outcome&) {
        if (entity == nullptr) {
            tavi_internal::raise_argument_error("api_debug_entity: expected an entity, found null");
        }
        entity->debug_ent(stream);
    });
}
