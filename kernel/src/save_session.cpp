// The save or restore in progress and the file's framing. The values themselves go through the
// record functions (save_records.cpp).
#include "save_session.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "save_records.h"
#include "tavi_entity.h"
#include "tavi_errors.h"
#include "tavi_internal.h"
#include "tavi_list.h"
#include "tavi_registry.h"

namespace {

constexpr const char* format_id = "TaviSave";
// Written into each header, and the highest version that read_header accepts.
constexpr int format_version = 1;
constexpr const char* end_of_save_id = "End_of_save";

// Per thread: a save or restore belongs to the thread that runs it.
thread_local tavi_internal::save_session* innermost = nullptr;

std::string record_name(int position) {
    return "record " + std::to_string(position);
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// `context` says where the identifier belongs; the record's name follows it for a `position` of 0
// or more. The text is built only for the error, since every record passes here.
void expect_id(SaveFileReader& file, const char* expected, const char* context, int position = -1) {
    // Taken before the read, since afterwards the position is already past the identifier that the
    // error is about.
    const std::string where = file.position();
    const std::string found = file.read_id();
    if (found != expected) {
        const std::string record = position >= 0 ? " " + record_name(position) : std::string();
        tavi_internal::raise_corrupt_file("expected the identifier " + quoted(expected) + " " +
                                          context + record + " at " + where + ", found " +
                                          quoted(found));
    }
}

// The type identifiers of a record, indexed by level: "entity" at 0, the record's own type last.
std::vector<std::string> read_type_chain(SaveFileReader& file, int position) {
    std::vector<std::string> chain;
    chain.reserve(4);
    // -1 means that no identifier has been read yet: the first may have any level from 0 up, and
    // it fixes how many must follow.
    int expected_level = -1;
    for (;;) {
        const std::string where = file.position();
        int level = 0;
        std::string id = read_id_level(level, &file);
        // Each level must be one below the last, so 2, 1, 0 passes while 2, 0 is refused at the
        // second identifier, where 1 was due.
        if (level < 0 || (expected_level >= 0 && level != expected_level)) {
            const std::string wanted =
                expected_level >= 0 ? std::to_string(expected_level) : std::string("0 or more");
            tavi_internal::raise_corrupt_file(
                "expected a type identifier of level " + wanted + " in " + record_name(position) +
                " at " + where + ", found " + quoted(id) + " at level " + std::to_string(level));
        }
        // Only the name at level 0 is fixed. The names above it are left to find_type, which looks
        // them up in the registry.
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
    // The file gives the record's own type first and "entity" last. Reversed, levels 2, 1, 0 land
    // at indices 2, 1, 0, so that find_type can go down from the root.
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// The registered type of a chain, found level by level below ENTITY; null for a plain entity.
const restore_def* find_type(const std::vector<std::string>& chain, int position,
                             const std::string& where) {
    const restore_def* type = nullptr;
    const restore_def* candidates = ENTITY_subclasses;
    // Starts at 1 because read_type_chain has checked level 0. A chain of "entity" alone skips the
    // loop and leaves the type null.
    for (std::size_t level = 1; level < chain.size(); ++level) {
        type = restore_def::find(candidates, chain[level].c_str());
        if (type == nullptr) {
            sys_error_text(vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_UNKNOWN_TYPE),
                           "unknown entity type " + quoted(chain[level]) + " at level " +
                               std::to_string(level) + " in " + record_name(position) + " at " +
                               where);
        }
        // The next name is looked for among this type's own subclasses only. If it has none, find
        // returns null and a deeper chain ends in the unknown-type error.
        candidates = type->first_subclass();
    }
    return type;
}

}  // namespace

namespace tavi_internal {

// file_ is declared before outer_save_ and so is initialised first, which the call to file_.get()
// relies on. The count starts at 0, so read_ptr refuses any index until read_header has set it.
save_session::save_session(std::unique_ptr<FileInterface> file)
    : file_(std::move(file)),
      outer_(innermost),
      outer_save_(exchange_current_save({file_.get(), 0})) {
    innermost = this;
}

save_session::save_session(std::unique_ptr<file_reader> file)
    : save_session(std::unique_ptr<FileInterface>(file.get())) {
    // file_ has owned the reader since the delegated constructor ran. release() drops the
    // argument's claim, without which the reader would be deleted twice; save_reader_ is a plain
    // pointer kept for read_end.
    save_reader_ = file.release();
}

// Runs before the members are destroyed, so the thread stops naming this file before file_ deletes
// it. Nested sessions must end in the reverse of the order they began, on the same thread, or the
// wrong one is put back.
save_session::~save_session() {
    innermost = outer_;
    exchange_current_save(outer_save_);
}

save_session* save_session::current() {
    return innermost;
}

// Must come first, with the exact number of write_record calls to follow: a restore reads that
// many records and then expects the end marker.
void save_session::write_header(int records) {
    SaveFileWriter& out = writer_of(file_.get());
    out.write_id(format_id);
    write_int(format_version, &out);
    write_int(records, &out);
    out.end_line();
}

void save_session::write_record(const ENTITY& entity, int index, ENTITY_LIST& list) {
    // Set before save() runs, because the entity's record functions ask for this index through
    // record_being_written().
    record_ = index;
    entity.save(list);
    writer_of(file_.get()).end_line();
}

void save_session::write_end() {
    SaveFileWriter& out = writer_of(file_.get());
    out.write_id(end_of_save_id);
    out.end_line();
    // Pushes out what the writer still buffers while a failure can still be raised and fail the
    // save.
    out.flush();
}

int save_session::read_header() {
    SaveFileReader& file = reader_of(file_.get());
    const std::string id_where = file.position();
    const std::string id = file.read_id();
    if (id != format_id) {
        raise_corrupt_file("not a Tavi save file: expected the identifier " + quoted(format_id) +
                           " at " + id_where + ", found " + quoted(id));
    }
    const std::string version_where = file.position();
    const int version = read_int(&file);
    // A newer version gets its own error, apart from corruption: 2 is reported as too new, 0 or -1
    // as a corrupt file.
    if (version > format_version) {
        sys_error_text(vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_VERSION),
                       "save file version " + std::to_string(version) +
                           " is newer than this kernel reads (" + std::to_string(format_version) +
                           "); use a newer kernel");
    }
    if (version < 1) {
        raise_corrupt_file("expected a save file version of at least 1 at " + version_where +
                           ", found " + std::to_string(version));
    }
    const std::string count_where = file.position();
    const int count = read_int(&file);
    if (count < 0) {
        raise_corrupt_file("expected a record count of at least 0 at " + count_where + ", found " +
                           std::to_string(count));
    }
    // Set only once the count is known not to be negative. From here read_ptr accepts 0 to count -
    // 1.
    set_current_records(count);
    return count;
}

// Must be called with 0, 1, 2 and so on: the entity is appended to the table, and references find
// it there by its index in the file.
ENTITY* save_session::read_record(int position) {
    SaveFileReader& file = reader_of(file_.get());
    const std::string where = file.position();
    const int index = read_int(&file);
    if (index != position) {
        raise_corrupt_file("expected " + record_name(position) + " at " + where + ", found index " +
                           std::to_string(index));
    }
    const std::vector<std::string> chain = read_type_chain(file, position);
    // The type is settled before anything is made, so an unknown one raises with no entity created
    // for this record.
    const restore_def* type = find_type(chain, position, where);
    // A failed read leaves the new entity to the restore's bulletin board, which deletes it.
    ENTITY* entity = type != nullptr ? type->restorer()() : restore_plain_entity();
    // The restorer must have consumed exactly the values the record holds. If it took too few or
    // too many, the mismatch shows here, at the record that caused it, and not in a later one.
    expect_id(file, record_end_id, "closing", position);
    table_.push_back(entity);
    return entity;
}

void save_session::read_end() {
    expect_id(reader_of(file_.get()), end_of_save_id, "after the last record");
    // Null when the session was made from a plain FileInterface; the stream then stays wherever
    // the end marker's read left it.
    if (save_reader_ != nullptr) {
        save_reader_->finish_line();
    }
}

std::unique_ptr<file_reader> open_save_reader(FILE* stream, TaviFileMode mode) {
    return std::make_unique<file_reader>(stream, mode, format_id);
}

// 0 is also the index of the first record, so the result alone does not tell a save's start from
// no save at all. A restore's session gives 0 too, as only write_record sets the index.
int record_being_written() {
    const save_session* session = save_session::current();
    return session != nullptr ? session->record_being_written() : 0;
}

void write_record_end(const char* caller) {
    // writer_of(nullptr) would raise the same error code; checking here first lets the text name
    // the caller.
    if (current_file() == nullptr) {
        sys_error_text(vortavids_kernel_errmod.message_code(TAVI_NO_CURRENT_FILE),
                       std::string(caller) + ": expected an open save file, found none");
    }
    writer_of(nullptr).write_id(record_end_id);
}

}  // namespace tavi_internal
