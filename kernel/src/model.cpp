// Model services: saving and restoring entities, copying, deleting, undo and redo, debug output.
// Each runs inside the API bracket, so a failure rolls back whatever the call had made. The save
// file's layout is described in kernel/README.md ("Save files").
#include "tavi_model.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "history.h"
#include "tavi_errors.h"
#include "tavi_internal.h"
#include "tavi_registry.h"
#include "tavi_savefile.h"

namespace {

constexpr const char* format_id = "TaviSave";
constexpr int format_version = 1;
constexpr const char* end_of_save_id = "End_of_save";

// The number of records of the file being restored: references must name one of them.
int records_being_read = 0;

class reading_records_scope {
  public:
    explicit reading_records_scope(int count) : previous_(records_being_read) {
        records_being_read = count;
    }
    ~reading_records_scope() { records_being_read = previous_; }
    reading_records_scope(const reading_records_scope&) = delete;
    reading_records_scope& operator=(const reading_records_scope&) = delete;

  private:
    int previous_;
};

TaviFileMode file_mode(int text_mode) {
    return text_mode != 0 ? TAVI_FILE_TEXT : TAVI_FILE_BINARY;
}

std::string record_name(int position) {
    return "record " + std::to_string(position);
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Adds every entity that the listed ones take along; the list grows as it is walked.
void gather(ENTITY_LIST& list, SCAN_TYPE reason) {
    for (int i = 0; i < list.count(); ++i) {
        list[i]->copy_scan(list, reason, 0);
    }
}

void expect_id(FileInterface& file, const char* expected, const std::string& context) {
    const std::string where = file.position();
    const std::string found = file.read_id();
    if (found != expected) {
        tavi_internal::raise_corrupt_file("expected the identifier " + quoted(expected) + " " +
                                          context + " at " + where + ", found " + quoted(found));
    }
}

void write_header(FileInterface& file, int records) {
    file.write_id(format_id);
    write_int(format_version, &file);
    write_int(records, &file);
    file.end_line();
}

// Returns the number of records that follow.
int read_header(FileInterface& file) {
    const std::string id_where = file.position();
    const std::string id = file.read_id();
    if (id != format_id) {
        tavi_internal::raise_corrupt_file("not a Tavi save file: expected the identifier " +
                                          quoted(format_id) + " at " + id_where + ", found " +
                                          quoted(id));
    }
    const std::string version_where = file.position();
    const int version = read_int(&file);
    if (version > format_version) {
        sys_error_text(vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_VERSION),
                       "save file version " + std::to_string(version) +
                           " is newer than this kernel reads (" + std::to_string(format_version) +
                           "); use a newer kernel");
    }
    if (version < 1) {
        tavi_internal::raise_corrupt_file("expected a save file version of at least 1 at " +
                                          version_where + ", found " + std::to_string(version));
    }
    const std::string count_where = file.position();
    const int count = read_int(&file);
    if (count < 0) {
        tavi_internal::raise_corrupt_file("expected a record count of at least 0 at " +
                                          count_where + ", found " + std::to_string(count));
    }
    return count;
}

// The type identifiers of a record, indexed by level: "entity" at 0, the record's own type last.
std::vector<std::string> read_type_chain(FileInterface& file, int position) {
    std::vector<std::string> chain;
    int expected_level = -1;
    for (;;) {
        const std::string where = file.position();
        int level = 0;
        std::string id = read_id_level(level, &file);
        if (level < 0 || (expected_level >= 0 && level != expected_level)) {
            const std::string wanted =
                expected_level >= 0 ? std::to_string(expected_level) : std::string("0 or more");
            tavi_internal::raise_corrupt_file(
                "expected a type identifier of level " + wanted + " in " + record_name(position) +
                " at " + where + ", found " + quoted(id) + " at level " + std::to_string(level));
        }
        if (level == 0 && id != tavi_internal::entity_id) {
            tavi_internal::raise_corrupt_file(
                "expected the identifier " + quoted(tavi_internal::entity_id) + " at level 0 in " +
                record_name(position) + " at " + where + ", found " + quoted(id));
        }
        chain.push_back(std::move(id));
        if (level == 0) {
            break;
        }
        expected_level = level - 1;
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// The registered type of a chain, found level by level below ENTITY; null for a plain entity.
const restore_def* find_type(const std::vector<std::string>& chain, int position,
                             const std::string& where) {
    const restore_def* type = nullptr;
    const restore_def* candidates = ENTITY_subclasses;
    for (std::size_t level = 1; level < chain.size(); ++level) {
        type = restore_def::find(candidates, chain[level].c_str());
        if (type == nullptr) {
            sys_error_text(vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_UNKNOWN_TYPE),
                           "unknown entity type " + quoted(chain[level]) + " at level " +
                               std::to_string(level) + " in " + record_name(position) + " at " +
                               where);
        }
        candidates = type->first_subclass();
    }
    return type;
}

ENTITY* restore_record(FileInterface& file, int position) {
    const std::string where = file.position();
    const int index = read_int(&file);
    if (index != position) {
        tavi_internal::raise_corrupt_file("expected " + record_name(position) + " at " + where +
                                          ", found index " + std::to_string(index));
    }
    const std::vector<std::string> chain = read_type_chain(file, position);
    const restore_def* type = find_type(chain, position, where);
    ENTITY* entity = type != nullptr ? type->restorer()() : tavi_internal::restore_plain_entity();
    expect_id(file, tavi_internal::record_end_id, "closing " + record_name(position));
    return entity;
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

// Moves through the history by up to `states` states with `move`. Undo and redo are no
// bulletin-board changes, so a call that fails after its body (in its bracket's closing steps, or
// by an exception that leaves it) moves back with `reverse`, leaving the history as it was.
// A model service's body inside the API bracket, with a standard container's exhaustion reported
// as the kernel's no-storage error.
template <typename Body>
outcome model_service(const char* name, Body&& body) {
    return api_bracket(
        [&](outcome& result) { tavi_internal::storage_checked(name, [&] { body(result); }); });
}

outcome move_through_history(const char* call, int states, int& moved, int (*move)(int),
                             int (*reverse)(int)) {
    int done = 0;
    const auto move_back = [&] {
        if (done > 0) {
            reverse(done);
            moved = 0;
        }
    };
    try {
        outcome result = model_service(call, [&](outcome&) {
            if (states < 0) {
                tavi_internal::raise_argument_error(
                    std::string(call) + ": expected a number of states of at least 0, found " +
                    std::to_string(states));
            }
            done = move(states);
            moved = done;
        });
        if (!result.ok()) {
            move_back();
        }
        return result;
    } catch (...) {
        move_back();
        throw;
    }
}

}  // namespace

void write_ptr(const ENTITY* entity, ENTITY_LIST& list, FileInterface* file) {
    write_int(entity != nullptr ? list.lookup(entity) : -1, file);
}

ENTITY* read_ptr(FileInterface* file) {
    const int index = read_int(file);
    if (index == -1) {
        return nullptr;
    }
    if (index < 0 || index >= records_being_read) {
        FileInterface* source = file != nullptr ? file : current_file();
        tavi_internal::raise_corrupt_file("expected a reference to one of the " +
                                          std::to_string(records_being_read) +
                                          " records of the file, found index " +
                                          std::to_string(index) + " before " + source->position());
    }
    return reinterpret_cast<ENTITY*>(static_cast<std::intptr_t>(index) + 1);
}

outcome api_save_entities(FILE* file, int text_mode, const ENTITY_LIST& entities) {
    return model_service("api_save_entities", [&](outcome&) {
        if (file == nullptr) {
            tavi_internal::raise_argument_error(
                "api_save_entities: expected a stream to write to, found null");
        }
        ENTITY_LIST list(entities);
        gather(list, SCAN_SAVE);
        std::unique_ptr<FileInterface> writer(tavi_open_writer(file, file_mode(text_mode)));
        current_file_scope current(writer.get());
        write_header(*writer, list.count());
        for (int i = 0; i < list.count(); ++i) {
            tavi_internal::set_saving_record(i);
            list[i]->save(list);
            writer->end_line();
        }
        writer->write_id(end_of_save_id);
        writer->end_line();
        writer->flush();
    });
}

outcome api_restore_entities(FILE* file, int text_mode, ENTITY_LIST& entities) {
    const int listed_before = entities.count();
    std::vector<ENTITY*> restored;
    // A call that failed after its body, or that an exception leaves, has deleted what it made:
    // the caller's list must not name it.
    try {
        outcome result = model_service("api_restore_entities", [&](outcome&) {
            if (file == nullptr) {
                tavi_internal::raise_argument_error(
                    "api_restore_entities: expected a stream to read from, found null");
            }
            std::unique_ptr<FileInterface> reader(tavi_open_reader(file, file_mode(text_mode)));
            current_file_scope current(reader.get());
            const int count = read_header(*reader);
            reading_records_scope records(count);
            // The count comes from the file: entities are made one record at a time, never ahead.
            for (int i = 0; i < count; ++i) {
                restored.push_back(restore_record(*reader, i));
            }
            expect_id(*reader, end_of_save_id, "after the last record");
            for (ENTITY* entity : restored) {
                entity->fix_pointers(restored.data(), SCAN_RESTORE);
            }
            // Listed inside the bracket, so that a list that cannot grow fails the call like any
            // other error and rolls the restore back.
            for (ENTITY* entity : restored) {
                entities.add(entity);
            }
        });
        if (!result.ok()) {
            entities.truncate(listed_before);
        }
        return result;
    } catch (...) {
        entities.truncate(listed_before);
        throw;
    }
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
